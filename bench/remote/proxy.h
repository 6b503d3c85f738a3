/*
 * Sets up a loopback TCP relay that delays traffic by a fixed amount. startProxy binds a listener
 * to a kernel-chosen port on 127.0.0.1. For each accepted client it opens a connection to the
 * target port and runs pump once per direction. Each pump reads on the calling thread and queues
 * chunks stamped with their release time, while a writer thread sleeps until each stamp before
 * writing the chunk, so order is kept and every chunk arrives about `delay` late. When the reader
 * hits end of file or an error, the writer drains the queue and half-closes its output; both
 * sockets are closed only after both directions finish.
 */
#pragma once
// A TCP proxy on 127.0.0.1 that holds every chunk back for a fixed delay in
// each direction: a long link on one machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace benchproxy {

using Clock = std::chrono::steady_clock;

// Forwards one direction, holding every chunk back for `delay`.
inline void pump(int from, int to, std::chrono::milliseconds delay) {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<Clock::time_point, std::string>> q;
  bool done = false;
  std::thread writer([&] {
    std::unique_lock lk(mu);
    while (true) {
      cv.wait(lk, [&] { return done || !q.empty(); });
      if (q.empty() && done) break;
      // Stamps come from a steady clock plus a fixed delay, so the front chunk is always due
      // first; sleeping with the lock released lets the reader keep queuing meanwhile.
      auto [due, data] = std::move(q.front());
      q.pop_front();
      lk.unlock();
      std::this_thread::sleep_until(due);
      size_t off = 0;
      while (off < data.size()) {
        ssize_t n = write(to, data.data() + off, data.size() - off);
        if (n <= 0) break;
        off += size_t(n);
      }
      lk.lock();
    }
    // Half-closing passes end of file on to the peer while the other direction may still be
    // flowing.
    shutdown(to, SHUT_WR);
  });
  std::string buf(256 * 1024, '\0');
  while (true) {
    ssize_t n = read(from, buf.data(), buf.size());
    if (n <= 0) break;
    std::lock_guard lk(mu);
    q.emplace_back(Clock::now() + delay, buf.substr(0, size_t(n)));
    cv.notify_one();
  }
  {
    std::lock_guard lk(mu);
    done = true;
  }
  cv.notify_one();
  writer.join();
}

// A proxy on a free port in front of 127.0.0.1:target.
inline int startProxy(int target, std::chrono::milliseconds delay) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port stays zero from a{}, so the kernel picks a free port, which getsockname then reads
  // back.
  bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(ls, 16);
  socklen_t len = sizeof a;
  getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  std::thread([ls, target, delay] {
    while (true) {
      int c = accept(ls, nullptr, nullptr);
      if (c < 0) return;
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in t{};
      t.sin_family = AF_INET;
      t.sin_port = htons(uint16_t(target));
      t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(s, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
        close(c);
        close(s);
        continue;
      }
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::thread([c, s, delay] {
        // Each connection gets one thread per direction; the sockets are closed only after both
        // pumps return.
        std::thread back([c, s, delay] { pump(s, c, delay); });
        pump(c, s, delay);
        back.join();
        close(c);
        close(s);
      }).detach();
    }
  }).detach();
  return port;
}

}  // namespace benchproxy
