// Keeps the program to one running copy per program folder, whatever started
// it (a desktop session, cron, ssh, another terminal): the first copy holds a
// lock on ".pelmon.lock" in the program folder for as long as it runs, and a
// later start that finds it held never opens the databank. The first copy
// also listens on a local socket; a later start asks it to bring its window
// forward and waits a few seconds for its answer. A copy that does not answer
// (hung, or busy in a long step) never locks the user out silently: the later
// start says so and ends with an error. A socket left by a copy that ended
// without cleaning up is taken over. The socket lives in the user's own
// $XDG_RUNTIME_DIR, else it has an abstract name with the uid in it (no file
// anywhere); a peer of another uid is refused on both sides: its answer ends
// the later start with an error, its knock is not answered.
//
// The lock never fails open: a ".pelmon.lock" that is not a plain file of
// this user's that this start can open and lock (a symbolic link, a folder, a
// FIFO, another user's or a read-only file, or none in a read-only folder)
// ends the start before anything is read or written.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/errors.h"

class QLocalServer;
class QLocalSocket;

namespace pellary {

// The program folder's lock file cannot be used as one; the description names it.
class FolderLockRefused : public AppError {
 public:
  using AppError::AppError;
};

// How a later start meets a running copy: an interactive start waits for its
// answer; an update run only knocks, since it hands over whatever the answer
// (a copy busy in its own update may not answer for minutes).
enum class Knock { WaitForAnswer, Only };

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // name: the socket name; every copy that shares it is one program.
  // answerWait: how long a later start waits for the first copy's answer.
  explicit SingleInstance(QString name, std::chrono::milliseconds answerWait = std::chrono::seconds(3),
                          QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this copy is the first: it holds the program folder and now
  // listens for later starts. False when another copy answered (it has been
  // asked to activate), or holds the program folder where this start cannot
  // reach it (heldElsewhere). Raises InstanceNotAnswering when another copy
  // holds the socket but does not answer within answerWait (WaitForAnswer
  // only); raises FolderLockRefused when the lock file cannot be used.
  bool claim(Knock knock = Knock::WaitForAnswer);
  // After a false claim: the copy that runs could not be asked to come forward.
  bool heldElsewhere() const { return heldElsewhere_; }

  // Runs in the first copy whenever a later start knocks.
  void setActivateHandler(std::function<void()> handler) { onActivate_ = std::move(handler); }

  // The socket for the current settings folder and user: a path in the
  // private runtime folder, or an abstract name (no "/").
  static QString defaultName();

 private:
  void acceptConnections();
  void answer(QLocalSocket* socket);

  // Takes the program folder's lock; false when another copy holds it.
  // Raises FolderLockRefused for a lock file that cannot be used as one.
  bool lockProgramFolder();

  QString name_;
  std::chrono::milliseconds answerWait_;
  int folderLock_ = -1;
  bool heldElsewhere_ = false;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> onActivate_;
};

// Brings the window titled with the application title to the front.
void activateMainWindow();

}  // namespace pellary
