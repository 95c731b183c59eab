// Serial links: TCP (one client, backlog for a late client) and pty.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "sim/links/seriallink.h"
#include "frames.h"

namespace {

using sim::links::SerialLink;

// The tests open the link on port 0, which lets the system pick a free port, so the real number
// has to be read from the end of the description after the last colon.
uint16_t PortOf(const SerialLink& link) {
  std::string d = link.Describe();
  return static_cast<uint16_t>(std::stoi(d.substr(d.rfind(':') + 1)));
}

// Connects over loopback and returns the socket, which the caller closes, or -1. The kernel
// completes the connection from the listen queue, so this works in one thread before the link has
// accepted anything.
int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads what `fd` has within the pump rounds until `want` bytes came.
std::string ReadSome(SerialLink& link, int fd, size_t want) {
  std::string got;
  // The link moves its bytes only inside Pump's rounds, so reading happens in the condition that
  // Pump checks between them. If the rounds run out, the caller gets fewer bytes than it wanted.
  linktest::Pump({&link}, [&] {
    pollfd p{fd, POLLIN, 0};
    // The zero timeout asks only whether data is there now, so the blocking socket never stalls
    // the pump.
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
      char buf[512];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got.size() >= want;
  });
  return got;
}

TEST(TcpSerial, OneClientBothWaysWithBacklogForALateClient) {
  std::string error;
  auto link = sim::links::OpenTcpSerial(0, false, &error);
  ASSERT_TRUE(link) << error;
  std::string typed, log;
  link->SetReceiver([&](const uint8_t* d, size_t n) { typed.append(reinterpret_cast<const char*>(d), n); });
  link->SetLog([&](const std::string& line) { log += line + "\n"; });

  // Output before anyone connects is kept for the first client.
  const std::string banner = "\r\nHello\r\n";
  link->Write(reinterpret_cast<const uint8_t*>(banner.data()), banner.size());
  int client = Connect(PortOf(*link));
  ASSERT_GE(client, 0);
  EXPECT_EQ(banner, ReadSome(*link, client, banner.size()));

  // A second client is turned away while the first is connected: it is
  // told why (also when it has typed something the line never reads, which
  // a plain close would answer with a reset), then its connection ends.
  // Both clients' comings show in the log.
  int second = Connect(PortOf(*link));
  ASSERT_GE(second, 0);
  ASSERT_EQ(5, write(second, "hello", 5));
  std::string told;
  bool ended = false;
  linktest::Pump({link.get()}, [&] {
    char buf[256];
    ssize_t n = recv(second, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) told.append(buf, static_cast<size_t>(n));
    ended = n == 0;
    return ended;
  });
  EXPECT_TRUE(ended) << "second client not closed";
  EXPECT_NE(std::string::npos, told.find("has a client already; one at a time\r\n")) << told;
  close(second);
  EXPECT_NE(std::string::npos, log.find("serial client 127.0.0.1:")) << log;
  EXPECT_NE(std::string::npos, log.find("refused a second serial client")) << log;

  ASSERT_EQ(3, write(client, "abc", 3));
  ASSERT_TRUE(linktest::Pump({link.get()}, [&] { return typed == "abc"; })) << typed;

  // After the client leaves, the next one is served.
  close(client);
  linktest::Pump(
      {link.get()}, [] { return false; }, 5);
  int third = Connect(PortOf(*link));
  ASSERT_GE(third, 0);
  link->Write(reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_EQ("x", ReadSome(*link, third, 1));
  close(third);
}

TEST(TcpSerial, BacklogKeepsTheNewestBytes) {
  std::string error;
  auto link = sim::links::OpenTcpSerial(0, false, &error);
  ASSERT_TRUE(link) << error;
  std::string data(sim::links::kSerialBacklog + 100, 'a');
  data.replace(data.size() - 3, 3, "end");
  link->Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  EXPECT_EQ(sim::links::kSerialBacklog, link->Pending());
  int client = Connect(PortOf(*link));
  std::string got = ReadSome(*link, client, sim::links::kSerialBacklog);
  EXPECT_EQ(sim::links::kSerialBacklog, got.size());
  EXPECT_EQ("end", got.substr(got.size() - 3));
  close(client);
}

// The end of a run hands the last output to a connected client, and does
// not wait at all on a line nobody listens to. The sleeps are counted, not
// timed: each polls the set without waiting.
struct EndOfRun {
  int sleeps = 0;
  SerialLink::Sleeper sleep = [this](sim::links::PollSet& set, int64_t) {
    ++sleeps;
    return poll(set.fds.data(), set.fds.size(), 0);
  };
};

TEST(TcpSerial, EndOfRunWaitsOnlyWhileAClientIsConnected) {
  std::string error;
  auto link = sim::links::OpenTcpSerial(0, false, &error);
  ASSERT_TRUE(link) << error;
  const std::string last = "last words\r\n";
  link->Write(reinterpret_cast<const uint8_t*>(last.data()), last.size());

  // No client: no wait, and the output stays where a client would find it.
  EXPECT_FALSE(link->PeerConnected());
  EndOfRun alone;
  link->DrainAtEnd(alone.sleep);
  EXPECT_EQ(0, alone.sleeps);
  EXPECT_EQ(last.size(), link->Pending());

  // A client: served until it has taken everything, within the bound.
  int client = Connect(PortOf(*link));
  ASSERT_GE(client, 0);
  ASSERT_TRUE(linktest::Pump(
      {link.get()}, [&] { return link->PeerConnected(); }, 50));
  EndOfRun served;
  link->DrainAtEnd(served.sleep);
  EXPECT_GE(served.sleeps, 1);
  EXPECT_LE(served.sleeps, SerialLink::kEndRounds);
  EXPECT_EQ(0u, link->Pending());
  std::string got(last.size(), '\0');
  EXPECT_EQ(static_cast<ssize_t>(last.size()), read(client, got.data(), got.size()));
  EXPECT_EQ(last, got);

  // The client gone: no wait again.
  close(client);
  ASSERT_TRUE(linktest::Pump(
      {link.get()}, [&] { return !link->PeerConnected(); }, 50));
  link->Write(reinterpret_cast<const uint8_t*>("x"), 1);
  EndOfRun after;
  link->DrainAtEnd(after.sleep);
  EXPECT_EQ(0, after.sleeps);
}

TEST(TcpSerial, PortInUseIsReported) {
  std::string error;
  auto first = sim::links::OpenTcpSerial(0, false, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(sim::links::OpenTcpSerial(PortOf(*first), false, &error));
  EXPECT_NE(std::string::npos, error.find(std::to_string(PortOf(*first)))) << error;
}

TEST(PtySerial, PassesBytesUnchangedBothWays) {
  std::string error;
  auto link = sim::links::OpenPtySerial(false, &error);
  ASSERT_TRUE(link) << error;
  std::string d = link->Describe();
  std::string path = d.substr(d.find("/dev/"));
  int client = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(client, 0) << path;
  std::string typed;
  link->SetReceiver([&](const uint8_t* d2, size_t n) { typed.append(reinterpret_cast<const char*>(d2), n); });

  // CR LF and control bytes come through as they are (raw line).
  const std::string out = "A\r\nB\x01\n";
  link->Write(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  EXPECT_EQ(out, ReadSome(*link, client, out.size()));
  ASSERT_EQ(3, write(client, "x\ry", 3));
  ASSERT_TRUE(linktest::Pump({link.get()}, [&] { return typed.size() >= 3; }));
  EXPECT_EQ("x\ry", typed);
  close(client);
}

TEST(SerialLink, PausedInputStaysInTheHostBuffers) {
  std::string error;
  auto link = sim::links::OpenTcpSerial(0, false, &error);
  ASSERT_TRUE(link) << error;
  std::string typed;
  link->SetReceiver([&](const uint8_t* d, size_t n) { typed.append(reinterpret_cast<const char*>(d), n); });
  int client = Connect(PortOf(*link));
  linktest::Pump(
      {link.get()}, [] { return false; }, 3);  // accept
  link->SetInputPaused(true);
  ASSERT_EQ(2, write(client, "hi", 2));
  linktest::Pump(
      {link.get()}, [] { return false; }, 5);
  EXPECT_EQ("", typed);
  link->SetInputPaused(false);
  EXPECT_TRUE(linktest::Pump({link.get()}, [&] { return typed == "hi"; }));
  close(client);
}

}  // namespace
