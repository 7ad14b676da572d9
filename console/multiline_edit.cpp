#include "console/multiline_edit.h"

#include <QScrollBar>

namespace console {

MultiLineEdit::MultiLineEdit(QWidget* parent) : QPlainTextEdit(parent) { setTabChangesFocus(true); }

std::string MultiLineEdit::text() const {
  QString t = toPlainText();
  t.replace(QChar::ParagraphSeparator, QChar('\n'));
  t.replace(QChar::LineSeparator, QChar('\n'));
  t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return t.toStdString();
}

void MultiLineEdit::setText(std::string_view text) {
  QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QChar('\r'), QChar('\n'));
  setPlainText(t);
}

bool MultiLineEdit::isEmpty() const { return document()->isEmpty(); }

void MultiLineEdit::SetRedraw(bool on) {
  setUpdatesEnabled(on);
  if (on) viewport()->update();
}

void MultiLineEdit::Scroll(int lines) {
  QScrollBar* bar = verticalScrollBar();
  // The bar moves in lines for a plain-text edit.
  bar->setValue(bar->value() + lines);
}

}  // namespace console
