/*
 * Reads and changes CAN interfaces over rtnetlink, and pairs the interfaces found under /sys with
 * COM numbers kept in the registry. LinkMessage builds the request bytes and Exchange sends them
 * and waits for the answer; callers reach both through the control that CurrentCanLinkControl
 * returns. ApplyCanBitRate depends on its order: query, down, rate, up, query again.
 * ListCanInterfaces uses no netlink: it scans, looks up the numbers, and writes to the registry
 * only when an interface has none and assign is set.
 */
#include "platform/vci_can/can_interfaces.h"

#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/serial.h"
#include "platform/serial_ports.h"

namespace vci {

namespace fs = std::filesystem;

namespace {

// ---- rtnetlink requests -------------------------------------------------------------------------

// The kernel answers a route request at once; a lost answer ends the wait after this.
constexpr int kNetlinkAnswerMs = 2000;

// Builds one netlink message: header, ifinfomsg, attributes (nested ones by Begin/End).
class LinkMessage {
 public:
  LinkMessage(uint16_t type, uint16_t flags, uint32_t sequence, int index, uint32_t ifFlags,
              uint32_t change) {
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = sequence;
    Put(&h, sizeof h);
    ifinfomsg i{};
    i.ifi_family = AF_UNSPEC;
    i.ifi_index = index;
    i.ifi_flags = ifFlags;
    i.ifi_change = change;
    Put(&i, sizeof i);
  }
  void Attribute(uint16_t type, const void* data, size_t size) {
    const size_t at = Begin(type);
    Put(data, size);
    End(at);
  }
  // Writes the attribute's header with length 0 and returns its offset for End. An offset stays
  // valid when a later Put reallocates bytes_; a pointer would not.
  size_t Begin(uint16_t type) {
    const size_t at = bytes_.size();
    rtattr a{};
    a.rta_type = type;
    Put(&a, sizeof a);
    return at;
  }
  // The length covers all bytes since Begin, nested attributes included, but not this attribute's
  // own padding, which is added afterwards. "can0" with its zero is 4 + 5 = 9 bytes: 9 is stored
  // and the buffer grows to 12. rta_len is the first field of rtattr, so it is written at the
  // offset itself.
  void End(size_t at) {
    const uint16_t length = static_cast<uint16_t>(bytes_.size() - at);
    std::memcpy(bytes_.data() + at, &length, sizeof length);
    bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0);
  }
  // nlmsg_len, the header's first field, can only be filled in here, when all attributes are in
  // place.
  std::vector<uint8_t> Finish() {
    const uint32_t length = static_cast<uint32_t>(bytes_.size());
    std::memcpy(bytes_.data(), &length, sizeof length);
    return bytes_;
  }

 private:
  void Put(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<uint8_t> bytes_;
};

// The attributes in [data, data + size), each handed to f(type, payload, length) while it returns
// true; malformed lengths end the walk.
template <typename F>
void ForEachAttribute(const uint8_t* data, size_t size, F f) {
  size_t at = 0;
  while (at + sizeof(rtattr) <= size) {
    rtattr a;
    std::memcpy(&a, data + at, sizeof a);
    // A length below the header's own could keep the walk from advancing (0 would loop for ever),
    // and one past size would let f read outside the block.
    if (a.rta_len < sizeof(rtattr) || at + a.rta_len > size) return;
    // The mask strips the flag bits that netlink keeps at the top of the type, so f can compare
    // with plain IFLA_ values.
    if (!f(static_cast<uint16_t>(a.rta_type & NLA_TYPE_MASK), data + at + sizeof(rtattr),
           a.rta_len - sizeof(rtattr)))
      return;
    at += RTA_ALIGN(a.rta_len);
  }
}

// The state in an RTM_NEWLINK answer.
void ParseLink(const uint8_t* body, size_t size, CanLinkState& out) {
  // A body too short leaves out as it was, with index 0, which Query turns into ENODEV.
  if (size < sizeof(ifinfomsg)) return;
  ifinfomsg info;
  std::memcpy(&info, body, sizeof info);
  out.index = info.ifi_index;
  out.up = (info.ifi_flags & IFF_UP) != 0;
  // The attributes start after the aligned ifinfomsg; min keeps the unsigned subtraction from
  // wrapping.
  ForEachAttribute(body + NLMSG_ALIGN(sizeof info), size - std::min(size, NLMSG_ALIGN(sizeof info)),
                   [&](uint16_t type, const uint8_t* p, size_t n) {
                     // Kind and rate lie nested: IFLA_LINKINFO holds the kind and IFLA_INFO_DATA,
                     // and the bit timing is inside the latter. The callbacks return true
                     // throughout, so the walk goes on whatever order the attributes come in.
                     if (type != IFLA_LINKINFO) return true;
                     ForEachAttribute(p, n, [&](uint16_t t, const uint8_t* q, size_t m) {
                       if (t == IFLA_INFO_KIND) {
                         // strnlen stops at the zero or at the end of the payload, so the zero
                         // does not get into kind and a missing one does no harm.
                         out.kind.assign(reinterpret_cast<const char*>(q),
                                         strnlen(reinterpret_cast<const char*>(q), m));
                       } else if (t == IFLA_INFO_DATA) {
                         ForEachAttribute(q, m, [&](uint16_t u, const uint8_t* r, size_t k) {
                           // bitrate is the first field of can_bittiming, so the first four bytes
                           // are enough.
                           if (u == IFLA_CAN_BITTIMING && k >= sizeof(uint32_t))
                             std::memcpy(&out.bitRate, r, sizeof(uint32_t));
                           return true;
                         });
                       }
                       return true;
                     });
                     return true;
                   });
}

// One request and its answer over a route socket: 0 and the link's state where the answer is one,
// or the kernel's errno.
int Exchange(const std::vector<uint8_t>& request, uint32_t sequence, CanLinkState* state) {
  // A socket for each exchange: a late answer to a request that timed out cannot turn up in the
  // next one.
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return errno;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int result = 0;
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0) {
    result = errno;
  } else {
    alignas(nlmsghdr) uint8_t buffer[16384];
    bool done = false;
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, kNetlinkAnswerMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        result = ETIMEDOUT;
        break;
      }
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        result = errno;
        break;
      }
      size_t at = 0;
      while (at + sizeof(nlmsghdr) <= static_cast<size_t>(got)) {
        nlmsghdr h;
        std::memcpy(&h, buffer + at, sizeof h);
        // One datagram can hold several messages. The length is checked before the body is read,
        // and a bad one ends the exchange, since the start of the next message is then unknown.
        if (h.nlmsg_len < sizeof h || at + h.nlmsg_len > static_cast<size_t>(got)) {
          result = EPROTO;
          done = true;
          break;
        }
        // Messages with another sequence number are stepped over and the wait goes on.
        if (h.nlmsg_seq == sequence) {
          const uint8_t* body = buffer + at + NLMSG_HDRLEN;
          const size_t size = h.nlmsg_len - NLMSG_HDRLEN;
          // An acknowledgement is an NLMSG_ERROR with error 0; a refusal carries the errno
          // negated, so -1 becomes 1 (EPERM).
          if (h.nlmsg_type == NLMSG_ERROR && size >= sizeof(int)) {
            int error = 0;
            std::memcpy(&error, body, sizeof error);
            result = -error;
            done = true;
          } else if (h.nlmsg_type == RTM_NEWLINK && state != nullptr) {
            // A query does not ask for an acknowledgement, so the link message itself ends the
            // wait, with result still 0.
            ParseLink(body, size, *state);
            done = true;
          } else if (h.nlmsg_type == NLMSG_DONE) {
            done = true;
          }
        }
        if (done) break;
        at += NLMSG_ALIGN(h.nlmsg_len);
      }
    }
  }
  ::close(fd);
  return result;
}

// Shared by all requests of NetlinkControl; atomic, so threads draw different numbers without a
// lock.
std::atomic<uint32_t> sequences{1};

class NetlinkControl : public ICanLinkControl {
 public:
  int Query(const std::string& name, CanLinkState& out) override {
    // IFNAMSIZ counts the terminating zero, so a name that just fits is refused at IFNAMSIZ
    // characters and accepted at one fewer.
    if (name.empty() || name.size() >= IFNAMSIZ) return ENODEV;
    const uint32_t seq = sequences.fetch_add(1);
    LinkMessage m(RTM_GETLINK, NLM_F_REQUEST, seq, 0, 0, 0);
    m.Attribute(IFLA_IFNAME, name.c_str(), name.size() + 1);
    out = CanLinkState{};
    const int rc = Exchange(m.Finish(), seq, &out);
    // No interface has index 0: an exchange that ended well but brought no link counts as no such
    // interface.
    return rc == 0 && out.index == 0 ? ENODEV : rc;
  }
  int SetUp(int index, bool up) override {
    const uint32_t seq = sequences.fetch_add(1);
    return Exchange(LinkUpRequest(index, up, seq), seq, nullptr);
  }
  int SetBitRate(int index, uint32_t bitRate) override {
    const uint32_t seq = sequences.fetch_add(1);
    return Exchange(BitRateRequest(index, bitRate, seq), seq, nullptr);
  }
  bool MayChangeLinks() override {
    // CapEff of the process, bit 12 (CAP_NET_ADMIN).
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, 7, "CapEff:") != 0) continue;
      try {
        // stoull skips the white space after the colon. A mask of 0x1000 shifted right by 12 gives
        // 1, so the right is held; 0xFFF gives 0.
        return (std::stoull(line.substr(7), nullptr, 16) >> 12) & 1;
      } catch (...) {
        // A mask that cannot be read counts as no right, as does a missing line below.
        return false;
      }
    }
    return false;
  }
};

// Not owned: whoever installs a control keeps it alive while it may be used. nullptr selects the
// netlink control.
std::atomic<ICanLinkControl*> installedControl{nullptr};

// ---- The list ------------------------------------------------------------------------------------

struct CanMapping {
  int number;
  std::string name;
};

// Values that are not text, are empty or whose name gives no COM number are passed over, so a
// stray value in the key does not disturb the list.
std::vector<CanMapping> CanMappingsOf(const platform::RegistryData& data) {
  std::vector<CanMapping> out;
  const platform::RegistryData::Key* key = data.FindKey(kCanPortsKey);
  if (!key) return out;
  for (const auto& v : key->values) {
    const std::string* text = std::get_if<std::string>(&v.data);
    const int n = platform::ComNumberFromName(v.name);
    if (n > 0 && text && !text->empty()) out.push_back({n, *text});
  }
  return out;
}

// 0 means unmapped and cannot clash with a mapping, since CanMappingsOf keeps only numbers above
// 0. Where two values name the same interface, the first one counts.
int MappedNumber(const std::vector<CanMapping>& mappings, const std::string& name) {
  for (const CanMapping& m : mappings)
    if (m.name == name) return m.number;
  return 0;
}

}  // namespace

std::vector<uint8_t> BitRateRequest(int index, uint32_t bitRate, uint32_t sequence) {
  LinkMessage m(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, sequence, index, 0, 0);
  const size_t info = m.Begin(IFLA_LINKINFO);
  m.Attribute(IFLA_INFO_KIND, "can", 4);
  const size_t data = m.Begin(IFLA_INFO_DATA);
  can_bittiming timing{};
  timing.bitrate = bitRate;  // the rest 0: the kernel computes the timing for the rate
  m.Attribute(IFLA_CAN_BITTIMING, &timing, sizeof timing);
  // Inner block first: the length of info has to take in all of data, padding included.
  m.End(data);
  m.End(info);
  return m.Finish();
}

std::vector<uint8_t> LinkUpRequest(int index, bool up, uint32_t sequence) {
  // The change mask names IFF_UP alone, so the other flags stay as they are; for down, flags 0
  // under that mask clear it.
  LinkMessage m(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, sequence, index, up ? IFF_UP : 0, IFF_UP);
  return m.Finish();
}

ICanLinkControl& CurrentCanLinkControl() {
  if (ICanLinkControl* c = installedControl.load()) return *c;
  static NetlinkControl netlink;
  return netlink;
}

void SetCanLinkControl(ICanLinkControl* control) {
  installedControl.store(control);
}

bool CanRateOutcome::KeepsOwnRate() const {
  return result == CanRateResult::NotPermitted || result == CanRateResult::NotSupported;
}

// The checks that need no change come first: an interface is taken down only if it is a real
// controller, its rate differs and the process holds the right.
CanRateOutcome ApplyCanBitRate(const std::string& interfaceName, uint32_t bitRate) {
  CanRateOutcome o;
  o.interfaceName = interfaceName;
  o.requested = bitRate;
  ICanLinkControl& control = CurrentCanLinkControl();
  CanLinkState state;
  if (const int err = control.Query(interfaceName, state); err != 0) {
    o.result = CanRateResult::Failed;
    o.error = err;
    return o;
  }
  // The answer for the early returns; after an attempt it is replaced by the rate read back, if
  // that query succeeds.
  o.own = state.bitRate;
  if (state.kind == "vcan" || state.kind == "vxcan") {
    o.result = CanRateResult::NoRate;
    return o;
  }
  if (state.kind != "can") {
    o.result = CanRateResult::NotSupported;  // a driver outside the CAN netlink family (older slcan)
    return o;
  }
  // Tested before the right, so an unprivileged process gets Unchanged where the rate was already
  // set, and a running bus is not interrupted for nothing.
  if (state.bitRate == bitRate) {
    o.result = CanRateResult::Unchanged;
    return o;
  }
  if (!control.MayChangeLinks()) {
    o.result = CanRateResult::NotPermitted;
    o.error = EPERM;
    return o;
  }
  auto refused = [&o](int err) {
    o.error = err;
    o.result = err == EPERM || err == EACCES                          ? CanRateResult::NotPermitted
               : err == EOPNOTSUPP || err == EINVAL || err == ENOTSUP ? CanRateResult::NotSupported
                                                                      : CanRateResult::Failed;
  };
  if (state.up) {
    // If the interface will not go down, nothing has changed yet and there is nothing to undo.
    if (const int err = control.SetUp(state.index, false); err != 0) {
      refused(err);
      return o;
    }
  }
  const int err = control.SetBitRate(state.index, bitRate);
  // Up again whatever the rate did: the link needs the interface up, and it was (or is asked for).
  const int upErr = control.SetUp(state.index, true);
  CanLinkState after;
  if (control.Query(interfaceName, after) == 0) o.own = after.bitRate;
  // The rate's error goes before that of bringing the interface up, so the outcome names the first
  // cause.
  if (err != 0) {
    refused(err);
  } else if (upErr != 0) {
    refused(upErr);
  } else {
    o.result = CanRateResult::Applied;
  }
  return o;
}

std::string GroupedRate(uint32_t bitRate) {
  std::string digits = std::to_string(bitRate);
  // Goes from the right, so an insertion does not shift the places still to come: 1000000 has 7
  // digits and gets spaces at 4 and at 1, giving "1 000 000". Stopping at 0 avoids a leading space
  // for 500000.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<size_t>(at), " ");
  return digits;
}

std::string CanRateNote(const CanRateOutcome& o) {
  if (!o.KeepsOwnRate()) return {};
  std::string text = "CAN-интерфейс " + o.interfaceName + " работает на своей скорости";
  if (o.own != 0) text += " " + GroupedRate(o.own) + " бит/с";
  if (o.result == CanRateResult::NotPermitted) {
    text += ": у программы нет права CAP_NET_ADMIN задать " + GroupedRate(o.requested) + " бит/с";
  } else {
    text += ": драйвер интерфейса не принимает скорость " + GroupedRate(o.requested) + " бит/с";
  }
  return text;
}

std::string CanInterfaceEntry::ChoiceText() const {
  std::string text = Name() + " \u2014 " + name;
  if (!description.empty()) text += " (" + platform::ShortWords(description, 16) + ")";
  return text;
}

std::vector<CanInterfaceEntry> ListCanInterfaces(platform::RegistryHive& hive, bool assign) {
  struct Found {
    std::string name;
    std::string description;
  };
  std::vector<Found> found;
  const fs::path net = platform::DeviceRoot() / "sys" / "class" / "net";
  std::error_code ec;
  // The error_code forms do not throw: a missing directory gives an empty list, and an error on
  // the way ends the scan with what was found.
  for (fs::directory_iterator it(net, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    if (platform::ReadAttribute(entry / "type") != std::to_string(kArphrdCan)) continue;
    found.push_back({entry.filename().string(), platform::DeviceDescription(entry / "device")});
  }
  // Directory order is arbitrary; sorted names make the numbering repeatable. With nothing mapped,
  // can0 gets COM1 and can1 COM2.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });

  platform::RegistryData data;
  hive.Snapshot(data);
  std::vector<CanMapping> mappings = CanMappingsOf(data);
  std::map<std::string, int> numbers;
  std::vector<std::string> unnumbered;
  for (const Found& f : found) {
    if (const int n = MappedNumber(mappings, f.name)) {
      numbers[f.name] = n;
    } else {
      unnumbered.push_back(f.name);
    }
  }
  if (!unnumbered.empty() && assign) {
    // Reads the mappings again from the data it is handed, because they may have changed since the
    // snapshot: an interface mapped meanwhile keeps that number, and a number taken meanwhile is
    // not given twice.
    auto give = [&](platform::RegistryData& fresh) {
      const std::vector<CanMapping> now = CanMappingsOf(fresh);
      std::set<int> taken;
      for (const CanMapping& m : now) taken.insert(m.number);
      bool changed = false;
      for (const std::string& name : unnumbered) {
        int n = MappedNumber(now, name);
        // Takes the lowest free number and stops once n is set: with 1 and 3 taken, the first name
        // gets 2 and the next 4.
        for (int k = 1; n == 0 && k <= platform::kMaxComNumber; ++k)
          if (!taken.count(k)) {
            n = k;
            platform::RegistryData::SetValue(fresh.CreateKey(kCanPortsKey), "COM" + std::to_string(n), name);
            changed = true;
          }
        // With no number free the interface stays out of numbers and so out of the list, like an
        // unmapped one when assign is false.
        if (n == 0) continue;
        // now is not read again, so this is what keeps the next name in the loop off the same
        // number.
        taken.insert(n);
        numbers[name] = n;
      }
      return changed;
    };
    if (hive.Update(give) != platform::RegStatus::Ok) {
      platform::RegistryData copy = data;
      give(copy);  // not kept: listed under the numbers they would have taken
    }
  }
  std::vector<CanInterfaceEntry> out;
  for (const Found& f : found) {
    const auto n = numbers.find(f.name);
    if (n != numbers.end()) out.push_back({n->second, f.name, f.description});
  }
  std::sort(out.begin(), out.end(),
            [](const CanInterfaceEntry& a, const CanInterfaceEntry& b) { return a.number < b.number; });
  return out;
}

}  // namespace vci
