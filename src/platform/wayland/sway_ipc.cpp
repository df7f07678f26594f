#include "platform/wayland/sway_ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace ostrel::wayland {
namespace {

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::uint32_t kGetTree = 4;
constexpr std::size_t kHeaderSize = kMagic.size() + 2 * sizeof(std::uint32_t);
// A tree of a few hundred windows is some hundred kilobytes; a larger
// length means the stream is out of step.
constexpr std::uint32_t kMaxReply = 64u << 20;

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Depth first, remembering the output each node lies on.
const nlohmann::json* find_focused(const nlohmann::json& node, std::string& output) {
  if (node.value("type", "") == "output") output = node.value("name", "");
  if (node.value("focused", false)) return &node;
  for (const char* children : {"nodes", "floating_nodes"}) {
    const auto it = node.find(children);
    if (it == node.end() || !it->is_array()) continue;
    for (const auto& child : *it) {
      std::string inner = output;
      if (const auto* found = find_focused(child, inner)) {
        output = inner;
        return found;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::optional<SwayFocus> focus_from_tree(std::string_view tree_json) {
  const auto tree = nlohmann::json::parse(tree_json, nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  std::string output;
  const nlohmann::json* focused = find_focused(tree, output);
  // A focused workspace or output means no window is in front.
  if (!focused) return std::nullopt;
  const std::string type = focused->value("type", "");
  if (type != "con" && type != "floating_con") return std::nullopt;
  SwayFocus focus{.output = output};
  if (const auto pid = focused->find("pid"); pid != focused->end() && pid->is_number_unsigned())
    focus.pid = pid->get<std::uint32_t>();
  return focus;
}

std::optional<SwayIpc> SwayIpc::connect() {
  const char* path = std::getenv("SWAYSOCK");
  if (!path || !*path) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return std::nullopt;
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return SwayIpc(fd);
}

SwayIpc::~SwayIpc() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> SwayIpc::request(std::uint32_t type) {
  if (fd_ < 0) return std::nullopt;
  std::array<char, kHeaderSize> header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  const std::uint32_t empty = 0;
  std::memcpy(header.data() + kMagic.size(), &empty, sizeof empty);
  std::memcpy(header.data() + kMagic.size() + sizeof empty, &type, sizeof type);
  std::uint32_t length = 0;
  std::string reply;
  bool ok = write_all(fd_, header.data(), header.size()) &&
            read_all(fd_, header.data(), header.size()) &&
            std::string_view(header.data(), kMagic.size()) == kMagic;
  if (ok) {
    std::memcpy(&length, header.data() + kMagic.size(), sizeof length);
    ok = length <= kMaxReply;
  }
  if (ok) {
    reply.resize(length);
    ok = read_all(fd_, reply.data(), reply.size());
  }
  if (!ok) {
    // Out of step or closed: nothing later on this socket can be trusted.
    ::close(fd_);
    fd_ = -1;
    return std::nullopt;
  }
  return reply;
}

std::optional<SwayFocus> SwayIpc::focus() {
  const auto tree = request(kGetTree);
  if (!tree) return std::nullopt;
  return focus_from_tree(*tree);
}

}  // namespace ostrel::wayland
