// The package step of the README's commands (scripts/deps.sh) with stand-ins for
// dpkg-query, id, sudo and apt-get: as root it installs directly, as a user through
// sudo, without sudo it names what is missing; it always says what it installs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/BinaryRun.h"
#include "support/TestServer.h"

namespace {

void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/bash\n" + body);
  chmod(path.c_str(), 0755);
}

// A folder that is the whole PATH: the real tools deps.sh uses, and stand-ins that log
// their calls to log. pkg-present counts as installed, everything else as missing.
std::string FakeTools(const std::string& dir, const std::string& uid, bool withSudo) {
  std::string bin = dir + "/bin";
  mkdir(bin.c_str(), 0755);
  for (const char* tool : {"bash", "grep", "env", "basename"}) {
    std::string real = std::string("/usr/bin/") + tool;
    if (access(real.c_str(), X_OK) != 0) real = std::string("/bin/") + tool;
    EXPECT_EQ(symlink(real.c_str(), (bin + "/" + tool).c_str()), 0) << tool;
  }
  const std::string log = dir + "/log";
  WriteScript(bin + "/dpkg-query",
              "[ \"${@: -1}\" = pkg-present ] && echo 'install ok installed' || exit 1\n");
  WriteScript(bin + "/id", "echo " + uid + "\n");
  WriteScript(bin + "/apt-get", "echo \"apt-get $*\" >> '" + log + "'\n");
  if (withSudo) WriteScript(bin + "/sudo", "echo \"sudo $1\" >> '" + log + "'\nexec \"$@\"\n");
  return bin;
}

TEST(Scripts, DepsInstallsWhatIsMissingAndSaysSo) {
  const std::string deps = std::string(ZENTAK_SOURCE_DIR) + "/scripts/deps.sh";
  struct Case {
    const char* who;
    const char* uid;
    bool sudo;
    int status;
    std::string said;  // on standard error
    std::string calls;
  } cases[] = {
      {"root", "0", false, 0, "deps: installing pkg-a pkg-b with apt-get\n",
       "apt-get update -qq\napt-get install -y -qq --no-install-recommends pkg-a pkg-b\n"},
      {"a user with sudo", "1000", true, 0, "deps: installing pkg-a pkg-b with apt-get through sudo\n",
       "sudo env\napt-get update -qq\nsudo env\napt-get install -y -qq --no-install-recommends "
       "pkg-a pkg-b\n"},
      {"a user without sudo", "1000", false, 1,
       "deps: missing packages: pkg-a pkg-b (run as root, or install sudo, to install them)\n", ""},
  };
  for (const Case& c : cases) {
    char tmpl[] = "/tmp/zentak-scripts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string bin = FakeTools(dir, c.uid, c.sudo);
    BinaryRun run = RunProgram(bin + "/bash", {deps, "pkg-a", "pkg-present", "pkg-b"}, dir,
                               {"PATH=" + bin});
    EXPECT_EQ(run.status, c.status) << c.who << run.err;
    EXPECT_EQ(run.err, c.said) << c.who;
    EXPECT_EQ(ReadFile(dir + "/log"), c.calls) << c.who;

    // Nothing missing: nothing said, nothing run.
    BinaryRun none = RunProgram(bin + "/bash", {deps, "pkg-present"}, dir, {"PATH=" + bin});
    EXPECT_EQ(none.status, 0) << c.who;
    EXPECT_EQ(none.err, "") << c.who;
    EXPECT_EQ(ReadFile(dir + "/log"), c.calls) << c.who;
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
  }
}

}  // namespace
