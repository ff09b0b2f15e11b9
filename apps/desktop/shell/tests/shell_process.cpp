/*
 * Runs a program as a child process and turns its pipes into calls a test can wait on. start
 * builds the environment, spawns the child and begins a reader thread; read_loop sorts the JSON
 * objects from the child's stdout into marks_ or answers_ and wakes the waiters. request writes a
 * numbered line to the child's stdin and waits for the answer with the same id. mu_ guards marks_,
 * answers_, eof_ and next_id_. The destructor ends the child before it joins the reader, which
 * stops at the end of the output.
 */
#include "shell_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "brindle_test/temp_dir.hpp"

extern char** environ;

namespace brindle_test {

using nlohmann::json;

// Has to agree with the XDG_DATA_HOME that start sets, root / "data".
std::filesystem::path shell_data_dir(const std::filesystem::path& root) { return root / "data" / "ru.brindle.desktop"; }

std::unique_ptr<ShellProcess> ShellProcess::start(const ShellStart& how) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  std::filesystem::create_directories(how.root / "run");
  std::filesystem::permissions(how.root / "run", std::filesystem::perms::owner_all);
  env["XDG_DATA_HOME"] = (how.root / "data").string();
  env["XDG_CONFIG_HOME"] = (how.root / "config").string();
  env["XDG_CACHE_HOME"] = (how.root / "cache").string();
  env["XDG_RUNTIME_DIR"] = (how.root / "run").string();
  env["HOME"] = (how.root / "home").string();
  std::filesystem::create_directories(how.root / "home");
  if (how.unset_runtime_dir) env.erase("XDG_RUNTIME_DIR");
  if (how.bus_address.empty()) env.erase("DBUS_SESSION_BUS_ADDRESS");
  else env["DBUS_SESSION_BUS_ADDRESS"] = how.bus_address;
  env["NO_AT_BRIDGE"] = "1";
  if (!how.display.empty()) env["DISPLAY"] = how.display;
  // Applied last, so a caller's value replaces both the inherited one and those set above.
  for (auto& [k, v] : how.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp points into env_strings, so that vector is complete before the first pointer is taken; a
  // later push_back could move the strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string program = how.program.empty() ? BRINDLE_TESTHOST_PATH : how.program.string();
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), how.args.begin(), how.args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps these four descriptors out of the child. The copies dup2 puts on 0 and 1
  // lack the flag, so they also survive an exec the child does itself.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return nullptr;
  std::unique_ptr<ShellProcess> p(new ShellProcess());
  p->stderr_path_ = how.root / ("stderr-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(p.get())) + ".txt");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, p->stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int rc = posix_spawn(&p->pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  // read_loop sees end of file only when no write end of out_pipe is left open, so this process
  // gives up its own copy after the spawn.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ADD_FAILURE() << "posix_spawn " << program << ": " << rc;
    return nullptr;
  }
  p->in_fd_ = in_pipe[1];
  p->out_fd_ = out_pipe[0];
  p->reader_ = std::thread([raw = p.get()] { raw->read_loop(); });
  return p;
}

void ShellProcess::read_loop() {
  std::string buf;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    // A chunk can end inside a line: of {"id":1}, a newline and {"ma, the first object is handled
    // and {"ma stays in buf for the next read.
    while ((nl = buf.find('\n')) != std::string::npos) {
      // With exceptions off, text that is not JSON parses to a discarded value, which is no
      // object, so such a line is dropped.
      json line = json::parse(buf.substr(0, nl), nullptr, false);
      buf.erase(0, nl + 1);
      std::lock_guard lock(mu_);
      if (line.is_object() && line.contains("mark")) marks_.emplace_back(line["mark"].get<std::string>(), line.value("ns", std::int64_t{0}));
      else if (line.is_object()) answers_.push_back(std::move(line));
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  eof_ = true;
  cv_.notify_all();
}

std::optional<std::int64_t> ShellProcess::wait_mark(const std::string& name, std::chrono::milliseconds limit, int nth) {
  std::unique_lock lock(mu_);
  std::optional<std::int64_t> found;
  // Each wake-up counts from the first mark again, so marks from before the call count too. eof_
  // is looked at after them, so a mark sent just before the end is still found.
  cv_.wait_for(lock, limit, [&] {
    int seen = 0;
    for (auto& [m, ns] : marks_)
      if (m == name && ++seen == nth) {
        found = ns;
        return true;
      }
    return eof_;
  });
  return found;
}

int ShellProcess::mark_count(const std::string& name) {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [m, ns] : marks_) n += m == name;
  return n;
}

std::vector<std::string> ShellProcess::marks() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto& [m, ns] : marks_) out.push_back(m);
  return out;
}

json ShellProcess::request(json req, std::chrono::milliseconds limit) {
  int id;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
  }
  req["id"] = id;
  std::string line = req.dump() + "\n";
  if (::write(in_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return json{{"error", "write failed"}};
  std::unique_lock lock(mu_);
  json out = json{{"error", "no answer in time"}};
  cv_.wait_for(lock, limit, [&] {
    for (auto it = answers_.begin(); it != answers_.end(); ++it)
      if (it->value("id", -1) == id) {
        out = *it;
        answers_.erase(it);
        return true;
      }
    if (eof_) out = json{{"error", "the program ended"}};
    return eof_;
  });
  return out;
}

json ShellProcess::eval(const std::string& body, std::chrono::milliseconds limit) {
  json a = request(json{{"eval", body}}, limit);
  EXPECT_FALSE(a.contains("error")) << a.dump() << "\n" << stderr_text();
  return a.value("value", json());
}

std::optional<int> ShellProcess::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // waitpid hands out the status once, so it is kept for later calls: exit(3) gives 3, a
      // SIGKILL gives -9.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::string ShellProcess::stderr_text() const { return read_file(stderr_path_); }

void ShellProcess::close_input() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

ShellProcess::~ShellProcess() {
  // A zero limit returns only a status collected earlier; a child not yet collected is killed,
  // which closes its stdout and lets the join below finish.
  if (!wait_exit(std::chrono::milliseconds(0))) {
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(10));
  }
  close_input();
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

}  // namespace brindle_test
