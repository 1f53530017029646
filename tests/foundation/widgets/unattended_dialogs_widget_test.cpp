// Boxes and dialogs of a program that nobody can see: a box is logged with its caption and
// text and answered at once; a dialog that waits for a person is logged once per kind.
#include "foundation/widgets/unattended_dialogs.h"

#include <QApplication>
#include <QDialog>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log_file.h"
#include "foundation/widgets/password_dialog.h"
#include "platform/program_path.h"
#include "tests/foundation/widgets/widget_test_support.h"
#include "tests/support/temp_dir.h"

namespace ecr {
namespace {

MsgBoxRequest Box(QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
  MsgBoxRequest request;
  request.buttons = buttons;
  request.defaultButton = defaultButton;
  return request;
}

// Each row sets buttons and an optional default. A default among the buttons is the answer;
// otherwise No beats Yes, Cancel beats OK and Retry, Abort is picked from Abort/Retry/Ignore, Save
// beats Discard, and no buttons gives NoButton. A default that is not among the buttons is
// ignored.
TEST(UnattendedDialogs, ABoxIsAnsweredWithItsDefaultElseTheButtonThatChangesLeast) {
  struct Case {
    const char* what;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    QMessageBox::StandardButton answer;
  };
  const std::vector<Case> cases = {
      {"one OK button", QMessageBox::Ok, QMessageBox::NoButton, QMessageBox::Ok},
      {"a question without a default", QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, QMessageBox::No},
      {"a question whose default is Yes", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::Yes},
      {"OK or Cancel", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton, QMessageBox::Cancel},
      {"Retry or Cancel", QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::NoButton, QMessageBox::Cancel},
      {"Abort, Retry or Ignore", QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore,
       QMessageBox::NoButton, QMessageBox::Abort},
      {"a default that is not among the buttons", QMessageBox::Yes | QMessageBox::No, QMessageBox::Ok,
       QMessageBox::No},
      {"Save or Discard", QMessageBox::Save | QMessageBox::Discard, QMessageBox::NoButton, QMessageBox::Save},
      {"no button at all", QMessageBox::NoButton, QMessageBox::NoButton, QMessageBox::NoButton},
  };
  // Each failure is tagged with its row's label, so the table's bad case is named.
  for (const Case& c : cases) EXPECT_EQ(UnattendedMsgBoxAnswer(Box(c.buttons, c.defaultButton)), c.answer) << c.what;
}

// Checks run only against what the process log gained during the test, so text left by earlier
// tests never matches.
class UnattendedDialogsTest : public ::testing::Test {
 protected:
  // What the process log got since the test began.
  std::string Logged() const { return ReadWholeFile(ProcessLog().Path()).substr(before_.size()); }

  // Runs when the fixture is built, before the test body: it opens the process log and keeps its
  // content so far, whose length Logged cuts off.
  const std::string before_ = [] {
    OpenProcessLog();
    return ReadWholeFile(ProcessLog().Path());
  }();
};

TEST_F(UnattendedDialogsTest, ABoxGoesToTheLogWithCaptionAndTextAndIsAnsweredAtOnce) {
  test::SetTestTitle();
  // While this object lives, the boxes below are answered at once. The final top-level widget
  // count checks that none was shown.
  const ScopedMsgBoxPresenter unattended(AnswerMsgBoxUnattended);
  // No caption is given, so the logged line carries the test title set above.
  EXPECT_EQ(ShowMsgBox(nullptr, "Net Controller not found!", kMsgError), QMessageBox::Ok);
  // A question with Yes and No and no default is answered No, and its own caption replaces the
  // title in the log.
  EXPECT_EQ(ShowMsgBox(nullptr, "Are sure you want to change language?", kMsgConfirmation,
                       QMessageBox::Yes | QMessageBox::No, "Own caption"),
            QMessageBox::No);
  // The CRLF inside the text stays as it is in the logged line, before the line's own CRLF.
  EXPECT_EQ(ShowMsgBox(nullptr, "IPClient error\r\n111", kMsgError), QMessageBox::Ok);
  const std::string title = test::kTestTitle;
  const std::string logged = Logged();
  const std::vector<std::string> lines = {
      "Box without a display (error, answered OK): " + title + ": Net Controller not found!\r\n",
      "Box without a display (question, answered No): Own caption: Are sure you want to change language?\r\n",
      "Box without a display (error, answered OK): " + title + ": IPClient error\r\n111\r\n"};
  for (const std::string& line : lines)
    EXPECT_NE(logged.find(line), std::string::npos) << line << "\nin\n" << logged;
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 0) << "nothing was shown";
}

// Three password prompts of one class must produce a single log line; a plain QDialog, another
// kind, gets a line of its own.
TEST_F(UnattendedDialogsTest, ADialogThatWaitsForAPersonStaysOpenAndIsLoggedOncePerKind) {
  test::SetTestTitle();
  WaitingDialogLog waiting;
  for (int time = 0; time < 3; ++time) {
    TfmPassword prompt;
    prompt.show();
    // Lets the show be processed, so the dialog's log line is written before Logged reads the
    // file.
    QApplication::processEvents();
    EXPECT_TRUE(prompt.isVisible()) << "it waits for a person";
    prompt.hide();
  }
  QDialog other;
  other.setWindowTitle("Other");
  other.show();
  QApplication::processEvents();
  const std::string logged = Logged();
  // Each kind is named by its namespaced class, followed by its window title in brackets.
  const std::string prompt =
      "A dialog waits for a person, and no display shows it: ecr::TfmPassword (" + std::string(test::kTestTitle) + ")";
  const std::size_t first = logged.find(prompt);
  EXPECT_NE(first, std::string::npos) << logged;
  // Searching from just past the first match finds a second copy if the same kind was logged
  // twice.
  EXPECT_EQ(logged.find(prompt, first + 1), std::string::npos) << "once\n" << logged;
  EXPECT_NE(logged.find("A dialog waits for a person, and no display shows it: QDialog (Other)"), std::string::npos)
      << logged;
}

}  // namespace
}  // namespace ecr
