#include "client/f_finddatawindow.h"

#include <memory>

#include "datawindow/datawindow.h"

namespace client {

bool f_finddatawindow(const std::optional<std::string>& as_datawindow) {
  if (!as_datawindow || as_datawindow->empty()) return false;
  auto lds_1 = std::make_unique<datawindow::DataStore>();
  lds_1->SetDataObject(*as_datawindow);
  const std::string ls_processing = lds_1->Describe("DataWindow.Processing");
  lds_1.reset();
  return !ls_processing.empty();
}

}  // namespace client
