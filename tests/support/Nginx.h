// Protocol test support: a real nginx in the foreground (one process, no user switch) on
// a loopback port, with every file of its own under a directory, proxying to the
// servers on the upstream ports (round-robin, nginx's default) with the project's proxy
// settings (deploy/nginx/zentakchat-proxy.conf). Stopped by its PID.
#pragma once

#include <string>
#include <vector>

class Nginx {
 public:
  Nginx(const std::string& dir, const std::vector<int>& upstreamPorts);
  Nginx(const std::string& dir, int upstreamPort) : Nginx(dir, std::vector<int>{upstreamPort}) {}
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool Listening() const;
  int Port() const { return port_; }
  // Its error log and what it printed.
  std::string Log() const;

 private:
  std::string dir_;
  int port_;
  int pid_ = -1;
};
