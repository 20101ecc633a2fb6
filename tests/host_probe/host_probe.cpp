// Runs a script of host operations on the toolchain's native host and writes
// one answer line per operation, for comparison with the carried Rust host
// on the same tree (check_probe.py). Lines: an operation and its arguments,
// separated by tabs, bytes written `\xNN`; the first line makes the host.
//
// usage: quarn_host_probe SCRIPT ANSWERS
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quarn_host_native/native_host.h"

namespace {

using quarn::host_native::NativeHost;

// Turns each `\xNN` into the byte it names and copies all else as it stands, so `a\x09b` becomes
// `a`, a tab and `b`. A backslash without an `x` and two more characters after it stays a plain
// backslash. The two characters must be hex digits: std::stoi throws when it finds none.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 4;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Keeps printable ASCII and writes other bytes as `\xNN`. The backslash is escaped too, so
// `unescape` gives back the same bytes, and a line end inside a result cannot split its answer
// line.
std::string escape(std::string_view bytes) {
  std::string out;
  // Unsigned, because a negative char would widen to an int that `%02x` prints with eight digits
  // instead of two.
  for (unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7f && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  }
  return out;
}

// Splits at commas before unescaping, so an item can hold a comma written `\x2c`: `a\x2cb,c` gives
// `a,b` and `c`. Both `-` and an empty argument give no items.
std::vector<std::string> list(const std::string& arg) {
  std::vector<std::string> out;
  if (arg == "-") return out;
  std::stringstream in(arg);
  for (std::string item; std::getline(in, item, ',');) out.push_back(unescape(item));
  return out;
}

// Starts as a success without text, which is the whole answer of operations that return nothing,
// such as `close` or `print`.
struct Answer {
  bool ok = true;
  std::string text;
};

// `shown` turns the value into text and runs on success only; an error's message becomes the text
// unchanged.
template <class T, class F>
Answer from(const quarn::value::Expected<T, std::string>& r, F shown) {
  if (!r) return {false, r.error()};
  return {true, shown(*r)};
}

Answer done(const quarn::value::Expected<void, std::string>& r) {
  if (!r) return {false, r.error()};
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quarn_host_probe SCRIPT ANSWERS\n";
    return 2;
  }
  // As in the driver: a closed pipe is an error to note, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  std::ifstream script(argv[1]);
  std::string answers;
  std::unique_ptr<NativeHost> host;
  for (std::string line; std::getline(script, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    // An absent field reads as empty text. This also covers an empty last field, which
    // std::getline does not deliver: `write`, an id and a closing tab make two fields.
    auto arg = [&](size_t k) { return k < f.size() ? f[k] : std::string(); };
    auto id = [&](size_t k) { return quarn::value::ResourceId{std::stoull(arg(k))}; };
    const std::string& op = f[0];
    if (op == "host") {
      // A bare `host` takes the default constructor. A later `host` line replaces the current
      // host, and none of them writes an answer.
      host = f.size() == 1 ? std::make_unique<NativeHost>()
                           : std::make_unique<NativeHost>(NativeHost::with_fs_capabilities(
                                 unescape(arg(1)), list(arg(2)), list(arg(3))));
      continue;
    }
    NativeHost& h = *host;
    Answer a;
    if (op == "open") {
      a = from(h.open(unescape(arg(1))), [](quarn::value::ResourceId r) { return std::to_string(r.value); });
    } else if (op == "read") {
      a = from(h.read(id(1)), [](const std::string& s) { return s; });
    } else if (op == "write") {
      a = done(h.write(id(1), unescape(arg(2))));
    } else if (op == "close") {
      h.close(id(1));
    } else if (op == "read_bytes") {
      a = from(h.read_bytes(unescape(arg(1))),
               [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); });
    } else if (op == "write_bytes") {
      // Named because the span only borrows the bytes, and its pointer and length must come from
      // the same string.
      const std::string bytes = unescape(arg(2));
      a = done(h.write_bytes(unescape(arg(1)), std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
    } else if (op == "list_dir") {
      a = from(h.list_dir(unescape(arg(1))), [](const std::vector<quarn::value::HostDirEntry>& entries) {
        std::string out;
        for (const quarn::value::HostDirEntry& e : entries) {
          // A size of 12 ends the entry in `12`, an absent one in `-`.
          if (!out.empty()) out += ", ";
          out += e.name + " " + e.kind + " " + (e.size_bytes ? std::to_string(*e.size_bytes) : "-");
        }
        return out;
      });
    } else if (op == "input") {
      a = from(h.input(), [](const std::string& s) { return s; });
    } else if (op == "print") {
      h.print(unescape(arg(1)));
    } else if (op == "print_many") {
      const std::string text = unescape(arg(2));
      for (unsigned long long n = std::stoull(arg(1)); n > 0; --n) h.print(text);
    } else if (op == "defer") {
      h.defer_error(unescape(arg(1)));
    } else if (op == "flush") {
      h.flush();
    } else if (op == "output_failed") {
      a.text = h.output_failed() ? "true" : "false";
    } else {
      std::cerr << "unknown operation `" << op << "`\n";
      return 2;
    }
    // The request is echoed still escaped, giving for example `output_failed => ok false`; an
    // empty text adds nothing after `ok` or `err`.
    answers += line + " => " + (a.ok ? "ok" : "err") + (a.text.empty() ? "" : " " + escape(a.text)) + "\n";
  }
  // Destroys the host before the answers file is opened, so its destructor has finished by then.
  host.reset();
  std::ofstream(argv[2], std::ios::binary) << answers;
  return 0;
}
