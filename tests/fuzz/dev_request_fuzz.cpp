// libFuzzer harness for what the development server reads from a
// connection: the bytes of a request head fed in pieces whose sizes the
// input chooses, the routing of the head (its Host checked against the
// server on port 8000), the file it names resolved in a fixture development
// directory (with links out of it), its content type, and the same bytes
// read as a `--port` text. Properties: no crash; the
// head never keeps more than the limit allows and a complete head holds no
// empty line; a routed file path is relative and plain; a resolved file
// lies inside the directory; an accepted port is in range and written back
// the same.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "quarn_build/dev_http.h"

using namespace quarn::build;
using quarn::fuzzing::check;
namespace fs = std::filesystem;

namespace {

// A development directory with files, a subdirectory and links out of it,
// made once per process under the temporary directory and removed when the
// process exits.
class Fixture {
 public:
  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarn-dev-fuzz-XXXXXX";
    const char* made = ::mkdtemp(tmpl.data());
    if (!made) quarn::fuzzing::fail("cannot make the fixture directory");
    root_ = made;
    fs::create_directories(root_ / "dev/styles");
    fs::create_directories(root_ / "dev2");
    for (const char* rel : {"dev/index.html", "dev/quarn-app.js", "dev/styles/app.css", "dev2/secret", "secret"})
      std::ofstream(root_ / rel) << "x";
    std::error_code ec;
    fs::create_symlink("../secret", root_ / "dev/up", ec);
    fs::create_symlink("../dev2", root_ / "dev/sibling", ec);
    fs::create_symlink("styles/app.css", root_ / "dev/alias.css", ec);
    fs::create_symlink("/", root_ / "dev/root", ec);
    dir_ = fs::canonical(root_ / "dev");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);  // the links are removed, never followed
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  const fs::path& dir() const { return dir_; }

 private:
  fs::path root_, dir_;
};

const fs::path& fixture() {
  static const Fixture made;
  return made.dir();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The first byte chooses the piece size (1 to 256 bytes).
  const size_t piece = size > 0 ? static_cast<size_t>(data[0]) + 1 : 1;
  const std::string_view bytes = size > 0 ? input.substr(1) : input;
  RequestHead head;
  RequestHead::State state = RequestHead::State::Reading;
  for (size_t at = 0; at < bytes.size() && state == RequestHead::State::Reading; at += piece)
    state = head.add(bytes.substr(at, piece));
  check(head.text().size() <= kDevHeadLimit + 1, "the head kept more than the limit allows");
  if (state == RequestHead::State::Complete) {
    const std::string_view text = head.text();
    check(text.size() < kDevHeadLimit, "a complete head past the limit");
    check(text.find("\n\n") == std::string_view::npos && text.find("\n\r\n") == std::string_view::npos &&
              !text.starts_with("\n") && !text.starts_with("\r\n"),
          "a complete head holds an empty line");
  }

  // The server of the seeds' Host lines.
  const DevRequest request = route_dev_request(head.text(), 8000);
  if (request.answer == DevRequest::Answer::File) {
    const std::string& path = request.path;
    check(!path.empty() && !path.starts_with('/'), "a routed path is empty or absolute");
    check(path.find_first_of("%\\") == std::string::npos && path.find('\0') == std::string::npos,
          "a routed path holds an escape, a backslash or NUL");
    for (std::string_view part : quarn::fuzzing::split(path, '/'))
      check(part != "." && part != "..", "a routed path holds a dot component");
    const fs::path& dir = fixture();
    std::variant<fs::path, int> resolved = resolve_dev_file(dir, path);
    if (const fs::path* file = std::get_if<fs::path>(&resolved)) {
      check(file->native().starts_with(dir.native() + "/"), "a resolved file lies outside the directory");
      struct stat st;
      check(::lstat(file->c_str(), &st) == 0 && S_ISREG(st.st_mode), "a resolved file is not a regular file");
    } else {
      const int status = std::get<int>(resolved);
      check(status == 400 || status == 404, "a refusal other than 400 or 404");
    }
    check(!web_mime(path).empty(), "a file without a content type");
  }

  if (std::optional<uint16_t> port = parse_dev_port(input)) {
    check(*port >= 1, "port 0 accepted");
    check(parse_dev_port(std::to_string(*port)) == port, "an accepted port does not read back");
  }
  return 0;
}
