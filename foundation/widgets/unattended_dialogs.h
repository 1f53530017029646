#pragma once
// Boxes and dialogs of a program that runs offscreen because it reaches no display (a start
// from cron, ssh or a service): nobody can see them, so nobody can answer them.
//
// A message box is written to the log with its caption and text, and answered at once
// with the button the caller named as its default, else its only button, else the one
// that changes least (Cancel, No, ...); the program then goes on as after the box: one
// that ends after it ends, one that runs on runs on. A dialog that waits for a person (a
// password prompt, the not-ready dialog) keeps its behaviour; the log says once that one
// of its kind is open, so that whoever reads the log learns why the program waits.
//
// Only where the program itself chose the offscreen platform: a platform the user named
// (QT_QPA_PLATFORM=offscreen in the tests) keeps its boxes as they are.
//
// Main thread only.

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <set>
#include <string>

#include "foundation/widgets/msg_box.h"

namespace ecr {

// The button a box that nobody sees is answered with.
QMessageBox::StandardButton UnattendedMsgBoxAnswer(const MsgBoxRequest& request);

// What the log says of such a box: its caption, text, kind and the answer.
std::string UnattendedMsgBoxLogLine(const MsgBoxRequest& request, QMessageBox::StandardButton answer);

// The presenter of such boxes: logs the line and gives the answer.
QMessageBox::StandardButton AnswerMsgBoxUnattended(const MsgBoxRequest& request);

// The line the log gets when a dialog that waits for a person opens without a display.
std::string WaitingDialogLogLine(const QString& kind, const QString& caption);

// Watches the application's dialogs (an event filter on it, from construction to
// destruction) and logs each kind of dialog that waits for a person the first time one
// shows.
class WaitingDialogLog : public QObject {
  Q_OBJECT

 public:
  explicit WaitingDialogLog(QObject* parent = nullptr);
  ~WaitingDialogLog() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::set<std::string> logged_;
};

// Makes the application's boxes and dialogs unattended as above, for its lifetime.
void MakeDialogsUnattended(QObject& application);

}  // namespace ecr
