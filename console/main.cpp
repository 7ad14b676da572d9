// quillclient_test: the test console of the Quill remote data client.
#include <cstdio>
#include <string>

#include "console/application.h"
#include "console/messagebox_dialog.h"

int main(int argc, char** argv) {
  if (!console::display_available()) {
    std::fprintf(stderr,
                 "quillclient_test: no display: DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set. "
                 "Start it on a desktop, or under a virtual X server (xvfb-run).\n");
    return 2;
  }
  // The command line without the program's own name goes to the application.
  std::string commandline;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandline += ' ';
    commandline += argv[i];
  }
  console::ConsoleApplication qt(argc, argv);
  console::install_dialog_message_boxes();
  console::quillclient_test app;
  return app.run(commandline);
}
