// Close protection: the password dialog and the main window's close handler.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

#include "app/gui/close_password_dialog.h"
#include "tests/app/window_fixture.h"

namespace korvel {
namespace {

// Runs `act` on the dialog once it is shown modally.
void WhenModal(std::function<void(QWidget*)> act) {
  // A zero-delay timer fires inside the nested event loop that exec() starts. If no modal widget
  // is active yet, the check is queued again, so the action waits for the dialog however late it
  // shows.
  QTimer::singleShot(0, [act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      WhenModal(act);
      return;
    }
    // act gets whatever widget is modal at that moment, which lets the nested use below reach the
    // message box instead of the dialog.
    act(modal);
  });
}

void Type(QWidget* dialog, const QString& text, const char* button) {
  auto* edit = dialog->findChild<QLineEdit*>("PasswordField");
  ASSERT_NE(edit, nullptr);
  // A QString built from a null char pointer is null, so a nullptr case leaves the field as it is,
  // while an empty string still clears it.
  if (!text.isNull()) edit->setText(text);
  dialog->findChild<QPushButton*>(button)->click();
}

TEST(PasswordDialog, Look) {
  EnsureQtApp();
  ClosePasswordDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Закрытый доступ"));
  EXPECT_EQ(dialog.size(), QSize(222, 98));
  EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(240, 251, 255));
  EXPECT_EQ(dialog.findChild<QPushButton*>("OkButton")->text(), QStringLiteral("ОК"));
  EXPECT_EQ(dialog.findChild<QPushButton*>("CancelButton")->text(), QStringLiteral("Отмена"));
  QLineEdit* edit = dialog.password_field();
  EXPECT_EQ(edit->maxLength(), 5);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(edit->text(), QStringLiteral("     "));  // five blanks at creation
  // A letter makes the entry invalid, while blanks mixed with digits are acceptable.
  int pos = 0;
  QString letters = "12a";
  EXPECT_EQ(edit->validator()->validate(letters, pos), QValidator::Invalid);
  QString blanks = " 1234";
  EXPECT_EQ(edit->validator()->validate(blanks, pos), QValidator::Acceptable);
}

struct DialogCase {
  const char* typed;
  const char* button;
  int result;
};

TEST(PasswordDialog, Results) {
  EnsureQtApp();
  ClosePasswordDialog dialog;
  // Only an exact match of all five characters accepts. A leading blank, a missing digit or
  // another order returns kAbort, which differs from the Rejected that Cancel gives.
  dialog.SetPassword("12345");
  // nullptr: the field is left as it is (first row: untouched, five blanks).
  for (const DialogCase& c : {DialogCase{nullptr, "OkButton", ClosePasswordDialog::kAbort},
                              DialogCase{"12345", "OkButton", QDialog::Accepted},
                              DialogCase{" 1234", "OkButton", ClosePasswordDialog::kAbort},
                              DialogCase{"1234", "OkButton", ClosePasswordDialog::kAbort},
                              DialogCase{"54321", "OkButton", ClosePasswordDialog::kAbort},
                              DialogCase{"12345", "CancelButton", QDialog::Rejected}}) {
    // c is copied into the lambda because the lambda runs later, inside the exec() of the same
    // iteration.
    WhenModal([c](QWidget* d) { Type(d, c.typed, c.button); });
    EXPECT_EQ(dialog.exec(), c.result) << (c.typed ? c.typed : "untouched") << " " << c.button;
  }
}

TEST(PasswordDialog, EntryIsSelectedWhenShownAgain) {
  EnsureQtApp();
  ClosePasswordDialog dialog;
  dialog.SetPassword("12345");
  // A wrong entry comes first, so the second showing has text left in the field to select.
  WhenModal([](QWidget* d) { Type(d, "1234", "OkButton"); });
  dialog.exec();
  QString selected;
  WhenModal([&selected](QWidget* d) {
    selected = d->findChild<QLineEdit*>("PasswordField")->selectedText();
    d->findChild<QPushButton*>("CancelButton")->click();
  });
  dialog.exec();
  EXPECT_EQ(selected, "1234");
}

TEST_F(WindowTest, CloseNeedsThePassword) {
  MainWindow& window = MakeWindow();
  ClosePasswordDialog dialog;
  window.SetPasswordDialog(&dialog);
  const QString pw = window.close_password();

  // Cancel: no message, still open.
  WhenModal([](QWidget* d) { Type(d, "", "CancelButton"); });
  // close() returns false when the close event was refused.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());

  // Four of the five digits: the wrong-password box, still open.
  QString box_text;
  // The inner WhenModal is queued from the dialog's action, after OK. By the time it runs, the
  // wrong-password box has become the modal widget, and closing it lets the close handler finish.
  WhenModal([&box_text, pw](QWidget* d) {
    Type(d, pw.left(4), "OkButton");
    WhenModal([&box_text](QWidget* box) {
      if (auto* mb = qobject_cast<QMessageBox*>(box)) box_text = mb->text();
      box->close();
    });
  });
  EXPECT_FALSE(window.close());
  EXPECT_EQ(box_text, QStringLiteral("Не правильный пароль."));
  EXPECT_TRUE(window.isVisible());

  // The five digits shown in the status bar close it.
  WhenModal([pw](QWidget* d) { Type(d, pw, "OkButton"); });
  // With the dialog accepted, the close goes through and close() returns true.
  EXPECT_TRUE(window.close());
}

}  // namespace
}  // namespace korvel
