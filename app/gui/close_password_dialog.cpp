/*
 * Builds a fixed-size modal password prompt and judges its result. The constructor lays out a
 * coloured panel with a label, a masked five-character field and two flat buttons. OkClick
 * compares the field with the stored password. The show and activation handlers select the field
 * so new typing replaces it. The field's text is never cleared, so between runs only this
 * selection makes it replaceable.
 */
#include "app/gui/close_password_dialog.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace korvel {

ClosePasswordDialog::ClosePasswordDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("ClosePasswordDialog");
  setWindowTitle(QStringLiteral("Закрытый доступ"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(222, 98);
  setModal(true);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(240, 251, 255));
  setPalette(pal);

  auto* panel = new QFrame(this);
  panel->setObjectName("PromptPanel");
  panel->setAutoFillBackground(true);
  QPalette panel_pal = panel->palette();
  panel_pal.setColor(QPalette::Window, QColor(233, 241, 250));
  panel->setPalette(panel_pal);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(panel);

  auto* label = new QLabel(QStringLiteral("Введите пароль для доступа"), panel);
  label->setObjectName("PromptLabel");
  QFont f(QStringLiteral("Times New Roman"));
  f.setPixelSize(16);
  f.setBold(true);
  label->setFont(f);
  QPalette label_pal = label->palette();
  label_pal.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(label_pal);
  label->setAlignment(Qt::AlignCenter);

  edit_ = new QLineEdit(panel);
  edit_->setObjectName("PasswordField");
  // Five characters at most, the same length the password check demands.
  edit_->setMaxLength(5);
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'
  // Digits and the mask's blank character; a position not typed is a blank.
  edit_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[ 0-9]{0,5}")), edit_));
  edit_->setAlignment(Qt::AlignCenter);
  // Untouched, the field holds five blanks: a wrong password like any text
  // with blanks in it.
  edit_->setText(QString(5, QLatin1Char(' ')));

  ok_ = new QPushButton(QStringLiteral("ОК"), panel);
  ok_->setObjectName("OkButton");
  ok_->setFlat(true);
  ok_->setAutoDefault(false);
  // OK is the default button and neither button becomes default on focus, so Enter clicks OK even
  // while Cancel has focus.
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Отмена"), panel);
  cancel_->setObjectName("CancelButton");
  cancel_->setFlat(true);
  cancel_->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(6, 4, 6, 4);
  column->setSpacing(2);
  column->addWidget(label);
  column->addWidget(edit_);
  column->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, [this] { OkClick(); });
  // Cancel gives Rejected, the same result as the close box.
  connect(cancel_, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

void ClosePasswordDialog::OkClick() {
  // Fewer than five digits never equal a five-digit password.
  done(edit_->text() == password_ && password_.size() == 5 ? QDialog::Accepted : kAbort);
}

void ClosePasswordDialog::SelectField() {
  edit_->selectAll();
  edit_->setFocus(Qt::ActiveWindowFocusReason);
}

void ClosePasswordDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  SelectField();
}

bool ClosePasswordDialog::event(QEvent* event) {
  // Selecting the field on each activation makes its text replaceable when the dialog is shown
  // again or regains focus after another window was active.
  if (event->type() == QEvent::WindowActivate) SelectField();
  return QDialog::event(event);
}

}  // namespace korvel
