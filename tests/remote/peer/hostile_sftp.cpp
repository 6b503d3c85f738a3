// A hostile SFTP server for the remote tests: run by sshd as the sftp
// subsystem, it serves a real directory through OpenSSH's sftp-server and
// bends the replies as its scenario file says. The scenario is re-read at every
// session, one word (and its numbers) per line:
//   badnames          the first listing batch of every directory gains names
//                     that climb out ("../../escaped"), hold a slash or a NUL,
//                     are empty, and a directory "x/.." that points back up
//   unsolicited N S   N replies of S bytes to ids nobody used, before each reply
//   duplicates        every reply is sent twice
//   oversize          one 5 MiB reply arrives before the first real one
//   writefail         every write is answered "No space left on device"
//   badowners         owner names asked by id come back holding escape
//                     sequences, or longer than any real name
//   usage: hostile_sftp <scenario file> <served directory>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

enum : uint8_t {
  OPENDIR = 11, READDIR = 12, WRITE = 6, STATUS = 101, HANDLE = 102, DATA = 103, NAME = 104,
  EXTENDED = 200, EXTENDED_REPLY = 201,
};

struct Scenario {
  bool badnames = false, duplicates = false, oversize = false, writefail = false, badowners = false;
  int unsolicited = 0, unsolicitedSize = 0;
};

Scenario readScenario(const char* path) {
  Scenario s;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string w;
    in >> w;
    if (w == "badnames") s.badnames = true;
    if (w == "duplicates") s.duplicates = true;
    if (w == "oversize") s.oversize = true;
    if (w == "writefail") s.writefail = true;
    if (w == "badowners") s.badowners = true;
    if (w == "unsolicited") in >> s.unsolicited >> s.unsolicitedSize;
  }
  return s;
}

bool readFull(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

void writeFull(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = write(fd, s.data() + off, s.size() - off);
    if (w <= 0) _exit(0);
    off += size_t(w);
  }
}

uint32_t getU32(const std::string& s, size_t at) {
  if (at + 4 > s.size()) return 0;
  auto b = [&](size_t i) { return uint32_t(uint8_t(s[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

void putU32(std::string& s, uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s.append(b, 4);
}

void putStr(std::string& s, const std::string& v) {
  putU32(s, uint32_t(v.size()));
  s += v;
}

// One packet without its length word, or false at the end of the stream.
bool readPacket(int fd, std::string& body) {
  char len[4];
  if (!readFull(fd, len, 4)) return false;
  uint32_t n = getU32(std::string(len, 4), 0);
  body.assign(n, '\0');
  return readFull(fd, body.data(), n);
}

std::string framed(const std::string& body) {
  std::string out;
  putU32(out, uint32_t(body.size()));
  return out + body;
}

void appendEntry(std::string& body, const std::string& name, uint32_t mode) {
  putStr(body, name);
  putStr(body, name);  // long name
  putU32(body, 1 | 4 | 8);
  putU32(body, 0);
  putU32(body, 3);  // size
  putU32(body, mode);
  putU32(body, 0);
  putU32(body, 1700000000);
}

std::mutex outMu;
std::mutex stateMu;
std::map<uint32_t, uint8_t> requestType;          // id -> request type
std::map<uint32_t, std::string> readdirHandle;    // id -> handle of a READDIR
std::set<std::string> freshHandles;               // opened directories not yet bent

void toClient(const std::string& body) {
  std::lock_guard lk(outMu);
  writeFull(1, framed(body));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Scenario sc = readScenario(argv[1]);
  int toServer[2], fromServer[2];
  if (pipe(toServer) != 0 || pipe(fromServer) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(toServer[0], 0);
    dup2(fromServer[1], 1);
    close(toServer[1]);
    close(fromServer[0]);
    execl("/usr/lib/openssh/sftp-server", "sftp-server", "-d", argv[2], static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toServer[0]);
  close(fromServer[1]);

  std::thread down([&] {
    std::string body;
    bool first = true;
    while (readPacket(fromServer[0], body)) {
      uint8_t type = body.empty() ? 0 : uint8_t(body[0]);
      uint32_t id = getU32(body, 1);
      uint8_t req = 0;
      std::string dirHandle;
      {
        std::lock_guard lk(stateMu);
        if (auto it = requestType.find(id); it != requestType.end()) req = it->second;
        if (auto it = readdirHandle.find(id); it != readdirHandle.end()) dirHandle = it->second;
        if (req == OPENDIR && type == HANDLE) {
          uint32_t n = getU32(body, 5);
          freshHandles.insert(body.substr(9, n));
        }
      }
      if (sc.badnames && req == READDIR && type == NAME) {
        bool fresh;
        {
          std::lock_guard lk(stateMu);
          fresh = freshHandles.erase(dirHandle) > 0;
        }
        if (fresh) {
          std::string extra;
          int n = 0;
          for (const char* name : {"../../escaped", "sub/../../../escaped2", "a/b", ""}) {
            appendEntry(extra, name, 0100644);
            n++;
          }
          appendEntry(extra, std::string("nul\0byte", 8), 0100644);
          appendEntry(extra, "x/..", 040755);
          n += 2;
          uint32_t count = getU32(body, 5) + uint32_t(n);
          std::string head = body.substr(0, 5);
          putU32(head, count);
          body = head + body.substr(9) + extra;
        }
      }
      if (sc.oversize && first) {
        std::string big(1, char(DATA));
        putU32(big, 0x7ffffff0u);
        putStr(big, std::string(5u << 20, 'o'));
        toClient(big);
      }
      first = false;
      for (int i = 0; i < sc.unsolicited; i++) {
        std::string junk(1, char(DATA));
        putU32(junk, 0x70000000u + uint32_t(i));
        putStr(junk, std::string(size_t(std::max(0, sc.unsolicitedSize - 9)), 'u'));
        toClient(junk);
      }
      toClient(body);
      if (sc.duplicates) toClient(body);
    }
    _exit(0);
  });

  std::string body;
  while (readPacket(0, body)) {
    uint8_t type = body.empty() ? 0 : uint8_t(body[0]);
    uint32_t id = getU32(body, 1);
    if (type == WRITE && sc.writefail) {
      std::string st(1, char(STATUS));
      putU32(st, id);
      putU32(st, 4);  // failure
      putStr(st, "No space left on device");
      putStr(st, "");
      toClient(st);
      continue;
    }
    if (type == EXTENDED && sc.badowners && body.compare(9, 30, "users-groups-by-id@openssh.com") == 0) {
      std::string users, groups, reply(1, char(EXTENDED_REPLY));
      putStr(users, "\x1b]0;owned\x07");
      putStr(groups, std::string(300, 'g'));
      putU32(reply, id);
      putStr(reply, users);
      putStr(reply, groups);
      toClient(reply);
      continue;
    }
    {
      std::lock_guard lk(stateMu);
      requestType[id] = type;
      if (type == READDIR) readdirHandle[id] = body.substr(9, getU32(body, 5));
    }
    writeFull(toServer[1], framed(body));
  }
  close(toServer[1]);
  down.join();
  waitpid(pid, nullptr, 0);
  return 0;
}
