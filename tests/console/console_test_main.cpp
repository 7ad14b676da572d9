// main of the console's tests: one QApplication, offscreen unless a platform
// is chosen, the console's DataWindow objects registered.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "console/application.h"
#include "objects/objects.h"

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  console::ConsoleApplication app(argc, argv);
  if (!objects::register_objects().ok()) return 2;
  return RUN_ALL_TESTS();
}
