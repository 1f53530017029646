/*
 * Answers message boxes that nobody can see, and logs the dialogs that wait for a person.
 * SetMsgBoxPresenter routes each box request to AnswerMsgBoxUnattended, which picks the answer and
 * writes one log line. Dialogs are seen through an event filter on the application, which logs the
 * first show of each dialog class. MakeDialogsUnattended installs both, and the filter object is a
 * child of the application.
 */
#include "foundation/widgets/unattended_dialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>

#include <array>

#include "foundation/log_file.h"

namespace ecr {
namespace {

// Any kind value outside the four named ones is logged as plain.
std::string KindName(std::uint8_t kind) {
  switch (kind) {
    case kMsgWarning: return "warning";
    case kMsgError: return "error";
    case kMsgInformation: return "information";
    case kMsgConfirmation: return "question";
    default: return "plain";
  }
}

std::string ButtonName(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Ok: return "OK";
    case QMessageBox::Cancel: return "Cancel";
    case QMessageBox::Yes: return "Yes";
    case QMessageBox::No: return "No";
    case QMessageBox::NoToAll: return "No to All";
    case QMessageBox::Abort: return "Abort";
    case QMessageBox::Retry: return "Retry";
    case QMessageBox::Ignore: return "Ignore";
    case QMessageBox::Close: return "Close";
    case QMessageBox::NoButton: return "none";
    // Buttons without a name here are logged by their flag value; for example, Save is logged as
    // button 2048.
    default: return "button " + std::to_string(static_cast<unsigned>(button));
  }
}

}  // namespace

QMessageBox::StandardButton UnattendedMsgBoxAnswer(const MsgBoxRequest& request) {
  // The default counts only if it is among the box's buttons: a default of Yes on an Ok|Cancel box
  // is passed over, and Cancel is chosen.
  if (request.defaultButton != QMessageBox::NoButton && request.buttons.testFlag(request.defaultButton))
    return request.defaultButton;
  // Leaving things as they are comes first; then the plain acknowledgement.
  constexpr std::array kLeastChange{QMessageBox::Cancel, QMessageBox::No,    QMessageBox::NoToAll,
                                    QMessageBox::Abort,  QMessageBox::Close, QMessageBox::Ok};
  // For example, Yes|No gives No, Retry|Abort gives Abort, and a lone Ok gives Ok.
  for (const QMessageBox::StandardButton button : kLeastChange)
    if (request.buttons.testFlag(button)) return button;
  // Otherwise the first of its buttons, as the box would lay them out from the left.
  for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1)
    if (request.buttons.testFlag(static_cast<QMessageBox::StandardButton>(bit)))
      return static_cast<QMessageBox::StandardButton>(bit);
  // This is reached only when no flag from FirstButton through LastButton is set in the request.
  return QMessageBox::NoButton;
}

std::string UnattendedMsgBoxLogLine(const MsgBoxRequest& request, QMessageBox::StandardButton answer) {
  return "Box without a display (" + KindName(request.kind) + ", answered " + ButtonName(answer) + "): " +
         request.caption.toStdString() + ": " + request.text.toStdString();
}

QMessageBox::StandardButton AnswerMsgBoxUnattended(const MsgBoxRequest& request) {
  const QMessageBox::StandardButton answer = UnattendedMsgBoxAnswer(request);
  // The line is written before the caller gets the answer, so each answered box leaves exactly one
  // log line.
  LogWrite(UnattendedMsgBoxLogLine(request, answer));
  return answer;
}

std::string WaitingDialogLogLine(const QString& kind, const QString& caption) {
  return "A dialog waits for a person, and no display shows it: " + kind.toStdString() + " (" +
         caption.toStdString() + ")";
}

WaitingDialogLog::WaitingDialogLog(QObject* parent) : QObject(parent) {
  // A filter on the application object sees events for every object, so the Show event of every
  // dialog passes through eventFilter.
  QCoreApplication::instance()->installEventFilter(this);
}

WaitingDialogLog::~WaitingDialogLog() {
  // If the application object is already gone, there is no filter left to remove.
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

bool WaitingDialogLog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    // qobject_cast yields null for anything that is not a dialog, and isWindow skips dialogs
    // embedded in another widget.
    if (const auto* dialog = qobject_cast<QDialog*>(watched); dialog != nullptr && dialog->isWindow()) {
      const std::string kind = dialog->metaObject()->className();
      // insert reports false for a class already logged, so a second password prompt of the same
      // class adds no line.
      if (logged_.insert(kind).second)
        LogWrite(WaitingDialogLogLine(QString::fromStdString(kind), dialog->windowTitle()));
    }
  }
  // The event is never consumed here, so the dialog still shows and waits as usual.
  return QObject::eventFilter(watched, event);
}

void MakeDialogsUnattended(QObject& application) {
  SetMsgBoxPresenter(AnswerMsgBoxUnattended);
  // No pointer is kept: the application, as parent, deletes the filter object, and its destructor
  // removes the filter.
  new WaitingDialogLog(&application);
}

}  // namespace ecr
