/*
 * Builds a throwaway run directory with a settings file, makes it the working directory and loads
 * the process-wide globals from there, undoing this in the destructor. Users then go straight into
 * the loaded room list without a logon. Apart from that, a connected socket pair lets a test play
 * the browser: it sends and receives on one end while the code under test gets the other.
 */
#include "support/FrontWorld.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "chat/RoomList.h"
#include "foundation/Settings.h"
#include "host/ServerMain.h"

namespace {
std::string BaseIni(const std::string& dir) {
  return "[general]\n"
         "nodeid = n1\n"
         "name = 测试聊天室\n"
         "usefile = 1\n"
         "ManagerName = boss\n"
         "bgcolor = \"E8F0F8\"\n"
         "textcolor = \"#000000\"\n"
         "mainbgcolor = \"#FFFFFF\"\n"
         "onlinebgcolor = \"#E8F0F8\"\n"
         "[network]\n"
         "session_timeout = 600\n"
         "[path]\n"
         "current = \"" +
         dir +
         "/site\"\n"
         "mess = \"" +
         dir +
         "\"\n"
         "[files]\n"
         "logon_html = logon.html\n"
         "[help]\n"
         "directory = help/\n"
         "default = index\n"
         "web_ext = .html\n"
         "[rooms]\n"
         "1 = 大厅\n"
         "2 = 茶馆 tea.gif\n";
}
}  // namespace

FrontWorld::FrontWorld(const std::string& extraIni) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) throw std::runtime_error("getcwd");
  oldDir_ = cwd;
  char tmpl[] = "/tmp/zentak-front-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  std::filesystem::create_directories(dir_ + "/site");
  std::filesystem::create_directories(dir_ + "/mess");
  // BaseIni ends inside [rooms], so extraIni lines placed before any section header of their own
  // count as rooms.
  Write("zentakchatn2.ini", BaseIni(dir_) + extraIni);
  // LoadGlobals takes no path, so the settings file must be written and the directory entered
  // first.
  if (chdir(dir_.c_str()) != 0) throw std::runtime_error("chdir");
  LoadGlobals();
}

FrontWorld::~FrontWorld() {
  // The globals go while the run directory is still current; the error code keeps a failed removal
  // from throwing out of the destructor.
  FreeGlobals();
  if (chdir(oldDir_.c_str()) != 0) std::perror("chdir");
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void FrontWorld::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path path = std::filesystem::path(dir_) / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

UserRef FrontWorld::AddUser(const char* roomName, const char* name, const char* key) {
  RoomRef room = g_RoomList ? g_RoomList->FindByName(roomName) : nullptr;
  if (!room) throw std::runtime_error("no such room");
  auto user = std::make_shared<CUserSession>(name, "", room->GetKey().c_str(), "red", roomName,
                                             GetSetting("general", "nodeid"), key, 1, "127.0.0.1");
  user->SetRemovalMode(1);
  room->Users().Append(user);
  // Append does not stand in for the head count here; AddPerson follows it so that list and count
  // agree.
  room->AddPerson();
  return user;
}

SocketPair::SocketPair() {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) throw std::runtime_error("socketpair");
  fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL, 0) | O_NONBLOCK);
}

SocketPair::~SocketPair() {
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}

int SocketPair::ReleaseServer() {
  int fd = fds_[0];
  fds_[0] = -1;
  return fd;
}

void SocketPair::ClosePeer() {
  if (fds_[1] >= 0) close(fds_[1]);
  fds_[1] = -1;
}

// Loops because send may accept only part of the bytes; MSG_NOSIGNAL turns a closed server end
// into an error return instead of SIGPIPE.
void SocketPair::Send(const std::string& bytes) const {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = send(fds_[1], bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// The wait of ms starts afresh after each piece: with ms = 100, pieces 50 ms apart are all
// collected, however long that takes.
std::string SocketPair::Receive(int ms) const {
  std::string out;
  for (;;) {
    pollfd p{fds_[1], POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return out;
    char buf[65536];
    ssize_t n = recv(fds_[1], buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}
