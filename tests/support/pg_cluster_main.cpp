// quill_pg_cluster start STATE | stop STATE: the PostgreSQL cluster of one
// ctest run (pg_cluster.h). "start" leaves the cluster running, owned by the
// calling process (ctest), and writes its settings to STATE; "stop" stops it.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "support/pg_cluster.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quill_pg_cluster start|stop STATE\n");
    return 2;
  }
  const std::string what = argv[1], state = argv[2];
  try {
    if (what == "start") {
      if (::access(state.c_str(), F_OK) == 0) quilltest::PgCluster::stop(state);  // left by a run that was killed
      quilltest::PgCluster cluster(::getppid());
      cluster.save(state);
      std::printf("PostgreSQL test cluster on %s\n", cluster.server().c_str());
      return 0;
    }
    if (what == "stop") {
      if (::access(state.c_str(), F_OK) == 0) quilltest::PgCluster::stop(state);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quill_pg_cluster %s: %s\n", what.c_str(), e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: quill_pg_cluster start|stop STATE\n");
  return 2;
}
