// The platform's multi-line edit on a QPlainTextEdit.
//
// Its text is what the runtime's Text property gives: line breaks are CR LF.
// text() reads the widget (so what a user typed counts) and writes each line
// break as CR LF; setText() takes CR LF, LF or CR as a line break.
// SetRedraw and Scroll behave as the platform's functions of the same name.
#pragma once

#include <QPlainTextEdit>
#include <string>
#include <string_view>

namespace console {

class MultiLineEdit : public QPlainTextEdit {
 public:
  explicit MultiLineEdit(QWidget* parent = nullptr);

  std::string text() const;
  void setText(std::string_view text);
  bool isEmpty() const;

  // Switches painting off and on; on repaints once.
  void SetRedraw(bool on);
  // Scrolls by `lines` lines (positive: down), stopping at either end.
  void Scroll(int lines);
};

}  // namespace console
