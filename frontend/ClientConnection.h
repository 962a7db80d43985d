// CClientConnection: one HTTP/1.0 exchange, from the accepted socket to the last byte
// of the response, reused from a worker's pool.
//
// Touched only by the worker thread whose pool holds it. The page handlers are members
// defined beside their subsystem (pages/, accounts/, frontend/); each appends to the
// response text and catches its own failures ("catch in <name>\n").
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accounts/AccountWork.h"
#include "chat/RoomSession.h"
#include "chat/UserSession.h"
#include "foundation/NodeList.h"
#include "foundation/Sockets.h"
#include "foundation/TextBuffer.h"
#include "frontend/FormFields.h"
#include "frontend/IncludeFile.h"
#include "frontend/PendingReply.h"
#include "frontend/Routing.h"

struct CRequestContext;

// Seconds a connection may wait on its peer: [general] connection_timeout, 120 when 0
// or missing. The request must arrive within it from acceptance; the response's writing
// gets it anew when the response is ready and at every send that makes progress.
int ConnectionTimeout();

class CClientConnection : public CListNode {
 public:
  // kWaiting: a handler deferred its response (Defer); the worker serves others meanwhile.
  enum State { kReading = 0, kComplete = 1, kWriting = 2, kFinished = 3, kWaiting = 4 };
  enum Method { kGet = 0, kPost = 1, kUnknown = 2 };

  // Idle: not in use, no socket.
  CClientConnection();
  // In use for an accepted socket, with the deadline set.
  CClientConnection(sock_t sock, time_t deadline);
  ~CClientConnection() override;  // closes the socket

  // Request reading and response writing.
  bool ParseGet(const char* method, const char* url);
  bool ParsePost(const char* method, const char* url);
  void ReadRequestMethod(int& result);
  void ReadPostMethodHeaders();
  // Reads what the socket holds and judges the request so far (ReadRequest); the
  // state that follows: reading, complete or finished.
  int ReadHeaders();
  int GenerateResponse();
  int WriteData();

  // Routing. ProcessRequest decodes the fields, finds the user and hands the request to
  // the request handler, which runs its chat input and writes its page.
  static Route LookupPath(const char* path);
  void ProcessRequest();
  // The request handler: set once by the start-up loop (to ServeRequest, pages/) before
  // any worker runs, so that this layer never calls up into the pages.
  using RequestHandler = void (CClientConnection::*)(CRequestContext& ctx);
  static void SetRequestHandler(RequestHandler handler);

  // The pages' request handler: the chat input (a command or a line of speech), then
  // the page of the route, for the user as the input left him.
  void ServeRequest(CRequestContext& ctx);

  // Page handlers without a user.
  void DoLogon(const CFormFields& fields);
  // Account work (a password check, a registration) runs on the account pool of queue
  // while the connection waits; finish then appends the page for its outcome: passed,
  // failed, unavailable while the account database does not answer (then the work is
  // not even queued), or busy when the work could not be queued or was still queued when
  // the wait ([accounts] check_wait) ended: then it never runs. Work that has started is
  // awaited to its end, so busy never hides work that still happens. With throttle the
  // work is a password check of that name and address: it is refused unchecked (paused)
  // while they are paused, answered busy while their running checks could reach the
  // pause, and its outcome is counted when it ends (CLogonThrottle).
  enum CheckOutcome { kCheckPassed, kCheckFailed, kCheckBusy, kCheckUnavailable, kCheckPaused };
  struct CThrottledCheck {
    std::string name;
    std::string address;
  };
  void DeferAccountWork(std::function<bool()> work,
                        std::function<void(CClientConnection&, int outcome)> finish,
                        std::optional<CThrottledCheck> throttle = std::nullopt,
                        AccountQueue queue = AccountQueue::kChecks);
  // DoLogon after the account check: the refusal (error.html, busy.html, paused.html,
  // the unavailable page) or the first page.
  void FinishLogon(const UserRef& created, const char* roomName, const char* rn, bool guest,
                   int outcome);
  void DoNewAccount(const CFormFields& fields);
  void DoChangePassword(const CFormFields& fields);
  void DoChangePassword1(const CFormFields& fields);
  void DoChangePassword2(const CFormFields& fields);
  // A frame of the chat client asked with a session key that names no user: the site's
  // "relogon.html" (kicked and banned users get "kicked.html" and "banned.html"), and
  // with moveTop a script that takes the whole window to the logon page.
  void DoSessionEnded(const char* sessionKey, bool moveTop);
  // Page handlers for a logged-on user.
  void DoNoFrames(const UserRef& user);
  void DoOnline(const UserRef& user);
  void DoFrameSet(const UserRef& user);
  void DoMainForm(const UserRef& user, bool frames);
  // mode 1: member (user given); 0: visitor (user empty).
  void DoRoomList(const UserRef& user, const char* rn, int mode);
  void DoSpace(const UserRef& user);
  void DoMessage(const UserRef& user, bool frames);
  void DoSelfWord(const UserRef& user, bool frames);
  void action_newroom(const UserRef& user, const char* rn, const char* tp);
  void DoFind(const char* name);

  // Page skeleton writers.
  void writeheader(const char* extra);
  void writetitle(const char* subtitle, const char* extra);
  void writetail();

  // Pushes the room list (manager list) to the user of session S (not the response).
  void ShowRoom(const char* session, const char* kind);
  void ShowManager(const char* session);

  sock_t GetSocket() const { return socket_; }
  int Step();
  int GetState() const { return state_; }
  void Finish();
  // The client's address: the peer's, or behind a trusted proxy the one its
  // X-Forwarded-For header names (ForwardedFor.h).
  std::string GetClientAddress() const;

  // Worker pool support.
  bool InUse() const { return inUse_; }
  // Takes an accepted socket: in use, reading, with the deadline.
  void Start(sock_t sock, time_t deadline);
  // True when the peer let its connection_timeout pass: a request not sent in time, or
  // a response it stopped taking. Bytes of a request that wait to be read are never
  // overdue either: the worker reads them and judges the request. The deadline renews at every send that makes progress
  // and whenever the peer has read some of what the kernel holds for it, so a slow
  // reader that keeps reading is never cut. Output the socket can take now is never
  // overdue: the peer is not behind, the server is (a loaded worker may come back to a
  // connection late), and its next step sends.
  bool PeerOverdue();
  // Empties path, parameters and hand-over key; socket -1; idle.
  void ResetForReuse();
  // Counts the request just answered and writes its access log line, when a request
  // was read at all. Called once per connection, before its socket is closed or
  // handed over.
  void RecordRequest();
  bool HandOver() const { return handOver_; }
  const char* HandOverKey() const { return handOverKey_; }
  // Forgets the socket without closing it (after a hand-over).
  void ForgetSocket() { socket_ = kInvalidSocket; }

  // For the handlers.
  CTextBuffer& Response() { return text_; }
  bool IsPost() const { return method_ == kPost; }
  const char* Path() const { return path_; }
  const char* Parameters() const { return parameters_; }
  // Marks the response as the message stream of session key.
  void SetHandOver(const char* sessionKey);

  // Relaying (frontend/PeerRelay.h): the request belongs to a user of another node,
  // whose HTTP port is at RelayTo(); the socket then goes to the relay engine with
  // RelayRequest() (the request written anew, with the proof of this peer).
  bool Relay() const { return !relayTo_.empty(); }
  const std::string& RelayTo() const { return relayTo_; }
  std::string TakeRelayRequest() { return std::move(relayRequest_); }

  // Deferred responses. A handler that starts work elsewhere calls Defer and returns;
  // the connection then waits (kWaiting) until reply is ready or timeoutMs has passed,
  // and reply->Complete appends the response on the worker thread.
  void Defer(std::unique_ptr<CPendingReply> reply, int timeoutMs);
  bool HasPendingReply() const { return pending_ != nullptr; }
  // Completes the pending reply when it is ready or past its deadline; true when it was
  // completed (or there was none). Never blocks.
  bool TryCompleteReply();
  // Milliseconds until the pending reply's deadline; 0 when none or past.
  int PendingReplyLeftMs() const;
  // The image this response sends in place of its text (set through IncludeFile).
  CImageFile& Image() { return image_; }

 private:
  // The file response: loads the recorded image (false when it cannot be read), then
  // sends what the socket takes at each writable step.
  bool LoadImage();
  int WriteImage();
  // The response is built: the default status line in front of one that has none, its
  // status recorded, and the writing starts (or the connection ends when the text
  // could not be held).
  int FinishResponse();
  // Keeps the value of an X-Forwarded-For header line and of an X-Zentak-Peer one (the
  // last one wins; of a value over 255 bytes, its last 255).
  void NoteHeader(const char* line, size_t length);
  // In a cluster, a request that carries the peer header is served for the address it
  // vouches for, or refused (403, false) when it proves no peer.
  bool AcceptPeer();
  // For a page request whose session key names a user of another live node, sets up
  // the relay (true: nothing more to do here). A request that a peer relayed to this
  // node is never relayed on.
  bool RelayForKey(const std::string& session);
  // The request read so far: kReading while it is unfinished, kComplete, or kFinished
  // for one that can never be answered.
  int ReadRequest();
  // The deadline runs anew from now (the response is ready, or a send made progress).
  void RenewDeadline();
  // While writing: renews the deadline when the peer has read some of what the kernel
  // holds for it since the last look.
  void NoteReaderProgress();

  static constexpr size_t kNotMeasured = static_cast<size_t>(-1);

  size_t count_ = 0;
  CTextBuffer text_;
  int state_ = kReading;
  int method_ = kUnknown;
  int contentLength_ = 0;
  int headersEnded_ = 0;
  time_t deadline_ = 0;
  bool inUse_ = false;
  bool handOver_ = false;
  char handOverKey_[40] = {0};
  char path_[1024] = {0};
  char parameters_[1024] = {0};
  sock_t socket_ = kInvalidSocket;
  // Where the text response ends for sending (its first zero byte), measured at the
  // first writable step.
  size_t sendEnd_ = kNotMeasured;
  // The image recorded for this response, and once it is loaded the whole file
  // response (header and bytes) and how much of it has gone.
  CImageFile image_;
  std::string imageBytes_;
  size_t imageSent_ = 0;
  bool imageStarted_ = false;
  // The request's record: the peer address and the time at acceptance, the last
  // X-Forwarded-For value, the response's status (0: none) and the bytes sent.
  char peer_[48] = {0};
  timespec started_ = {};
  char forwardedFor_[256] = {0};
  // The X-Zentak-Peer value, and the browser's address once it has proved a peer.
  char peerProof_[256] = {0};
  char peerClient_[64] = {0};
  std::string relayTo_;
  std::string relayRequest_;
  int status_ = 0;
  uint64_t sent_ = 0;
  long unsentSeen_ = -1;  // the kernel's queue for the peer at the last look
  // The deferred response, while one is pending, and its deadline (steady clock, ms).
  std::unique_ptr<CPendingReply> pending_;
  long long pendingDeadlineMs_ = 0;
};
