/*
 * Runs the `claude` program as a child in the home's `.claude` folder, either to answer one
 * question or to write the first memories, and turns its output into an AskResp. Both entry points
 * start the child, drain its two pipes on separate threads, and poll for its exit or the time
 * limit on the calling thread. The question path joins both readers and then parses standard
 * output as one JSON value. The generation path feeds each output line through ProgressState,
 * which keeps the written paths and the session id in a mutex-guarded SharedRun, so they can still
 * be reported after a time-out.
 */
#include "agent_data/librarian.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "agent_data/memory_hub.hpp"
#include "base/fs.hpp"
#include "base/json/read.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"

namespace korvane::librarian {

namespace {

using Clock = std::chrono::steady_clock;

// Must stay identical to the token spelled out in kWorkAddendum: the prompt asks for it as the
// first line and parse_answer looks for it.
constexpr std::string_view kMarker = "@@SPAWN@@";

constexpr std::string_view kLibrarianPrompt =
    "あなたはユーザーの「記憶」の司書です。記憶は ~/.claude/dev-memory/*.md、~/.claude/projects/*/memory/*.md、"
    "~/.claude/memory-hub/global/*.md にあり、1ファイルに1つの事実を書いた Markdown です。各ファイルの先頭には "
    "name・description・type のフロントマターがあり、本文では関連する記憶を [[slug]] の形でリンクしています。\n"
    "質問に答えるときは Grep と Read で記憶を探し、根拠にした記憶は必ずその name とファイルパスを挙げてください。"
    "[[リンク]] をたどって関連する記憶も確かめてください。\n"
    "ファイルを編集するのは、書き換え・追記・訂正を頼まれたときだけです。頼まれていないのに編集してはいけません。\n"
    "記憶に書かれていないことは推測せず、「記憶にはありません」と伝えてください。\n"
    "回答は最初に1〜3文の結論を書き、詳しい説明は求められたときだけにしてください。根拠の name とパスは常に示します。"
    "Markdown (見出し・太字・箇条書き・コード) を使ってかまいません。回答は日本語で書いてください。";

// Added to question runs only. generate_args passes the plain librarian prompt, and the generation
// result leaves needs_session false.
constexpr std::string_view kWorkAddendum =
    "\n\n【作業セッションの判定】\n"
    "メッセージが実作業の依頼 (コードの修正、機能の実装、調査して変更すること、複数の手順が要る仕事) のときは、"
    "記憶ハブの中では実行しません。代わりに専用の作業セッションを用意します。"
    "その場合は**回答の最初の行を厳密に `@@SPAWN@@` "
    "の1トークンだけ**にし、次の行から1〜2文で『どんな作業をするセッションを用意するか』を日本語で述べてください("
    "作業自体はここではしない)。\n"
    "記憶についての質問、すぐに答えられること、記憶の追記や訂正は、マーカーを付けずにふつうに答えてください。";

// The closing report it asks for arrives as a text block after the writes, which is what moves
// ProgressState to phase 4.
constexpr std::string_view kFirstRunPrompt =
    "これは記憶ハブの初回セットアップです。このマシンの今の状態から、残しておく価値のある「今の状況」の記憶を"
    "新しく3〜6件だけ作ってください。\n\n"
    "【作業量の上限 — 必ず守る】\n"
    "- 調査 (Read / Grep / Glob) は合計で10回程度まで。調査は2分以内に終え、残りの時間は作成に使う。\n"
    "- 調べるより作ることを優先する。完璧な重複チェックより、3〜6件を作り終えることを優先する。\n"
    "- 記憶は数百件あり得るので、個々の記憶ファイルを Read しないこと。\n\n"
    "手順:\n"
    "1. 既存の記憶は name と description だけで把握する (1〜2回で)。~/.claude/dev-memory で \"^description:\" を "
    "Grep する (output_mode=content、ファイル名なし)。必要なら ~/.claude/projects/*/memory/*.md を1回 Glob して"
    "ファイル名を見る (ファイル名が記憶の名前)。\n"
    "2. 今のプロジェクトは ~/.claude/projects/ のうち更新が新しい5〜8個のフォルダだけで把握する (32個すべてを見ない)。"
    "リポジトリはフォルダ名から判断し、それ以上は深掘りしない。\n"
    "3. まだ記憶されていない重要な事実ごとに、Write で1ファイルずつ作る。置き場所は dev-memory か、そのプロジェクトの "
    "memory フォルダ。フロントマターは name・description・metadata.type とし、description は「[プロジェクト名]」"
    "タグで始める。\n\n"
    "推測や、ささいな作業ログは書かないこと。最後に、作った記憶の名前を短い箇条書きで報告してください。";

/// Reads one pipe to its end into a shared text (empty when it was not UTF-8).
struct PipeText {
  // Written once by the reader thread without a lock, so it may be read only after that thread has
  // been joined.
  std::string text;
};

// End of file comes only when every process holding the write end has closed it, so a descendant
// of the child can keep this loop waiting after the child itself has gone.
void read_all(int fd, const std::shared_ptr<PipeText>& into) {
  std::string buf;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buf.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // An interrupted read is retried. Other errors end the loop like end of file, keeping the
    // bytes read so far.
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fd);
  // Validity is judged over the whole buffer, so one bad byte drops all of the text.
  into->text = text::is_valid_utf8(buf) ? std::move(buf) : std::string();
}

/// Starts `program` in `cwd` with both output pipes, standard input on /dev/null and a
/// process group of its own. Error: the system's description.
Result<proc::Child> start(const std::string& program, const std::vector<std::string>& args, const stdfs::path& cwd) {
  // An empty KORVANE_CLAUDE_BIN arrives here as an empty name and is reported as a missing file
  // without trying to start anything.
  if (program.empty()) return fail(fs::os_error(ENOENT));
  proc::RunRequest spec;
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd.string();
  return proc::start(spec, proc::Stdin::Null);
}

/// Kills the child's whole group and reaps the child.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  // The negative pid above addresses the group led by the child. The wait is repeated when a
  // signal interrupts it, since otherwise the child would remain a zombie.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

enum class Ended { Exited, TimedOut };

/// Polls the child until it ends or the limit passes (then it is killed with its group and
/// reaped). Error: "wait: …" (the child killed).
Result<Ended> poll_child(pid_t pid, Clock::time_point started, const Limits& limits) {
  // Exit is checked before the limit, so a child that ended during the last sleep counts as exited
  // even if the limit has just passed. An overrun is noticed one poll interval late at most, plus
  // scheduling delay: about 180.15 s with the question defaults.
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      // Whatever the program left behind in its group would hold the pipes open.
      ::kill(-pid, SIGKILL);
      // The exit status is not passed on. Callers judge the run by its output, so a non-zero exit
      // with valid JSON is still an answer.
      return Ended::Exited;
    }
    if (got < 0 && errno != EINTR) {
      // Saved first because the system calls in kill_and_reap can overwrite errno.
      const int e = errno;
      kill_and_reap(pid);
      return fail("wait: " + fs::os_error(e));
    }
    if (Clock::now() - started > limits.timeout) {
      kill_and_reap(pid);
      return Ended::TimedOut;
    }
    std::this_thread::sleep_for(limits.poll);
  }
}

// A non-object, a missing key and a value of another type all give an empty string, so callers
// need no type checks of their own.
std::string json_str(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; a string such as "yes" gives false.
bool json_flag(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return false;
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

void diagnostic(const std::string& line) { fmt::print(stderr, "{}\n", line); }

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the key order of the
// serialized text.
nlohmann::ordered_json to_json(const AskResp& r) {
  nlohmann::ordered_json j;
  j["answer"] = r.answer;
  j["session_id"] = r.session_id;
  j["is_error"] = r.is_error;
  j["needs_session"] = r.needs_session;
  return j;
}

// The environment is read on each call, so a changed value applies to the next run. A value that
// is not UTF-8 falls back to "claude", while an empty one is returned as it is.
std::string claude_bin() {
  const char* v = std::getenv("KORVANE_CLAUDE_BIN");
  if (v && text::is_valid_utf8(v)) return v;
  return "claude";
}

std::string_view librarian_prompt() { return kLibrarianPrompt; }
std::string ask_system_prompt() { return std::string(kLibrarianPrompt) + std::string(kWorkAddendum); }
std::string_view first_run_prompt() { return kFirstRunPrompt; }

std::string stderr_note(std::string_view err) {
  std::string_view t = text::trim(err);
  if (t.empty()) return {};
  if (t.size() > 500) {
    // The cut may land inside a UTF-8 character, so continuation bytes (10xxxxxx) are skipped.
    // With 2,000 bytes and a three-byte character at offsets 1498 to 1500, the cut at 1500 moves
    // to 1501 and 499 bytes remain.
    std::size_t from = t.size() - 500;
    while (from < t.size() && (static_cast<unsigned char>(t[from]) & 0xC0) == 0x80) ++from;
    t = t.substr(from);
  }
  return "\n[stderr] " + std::string(t);
}

AskResp parse_answer(const nlohmann::json& value) {
  AskResp r;
  const std::string result = json_str(value, "result");
  r.session_id = json_str(value, "session_id");
  r.is_error = json_flag(value, "is_error");
  // Leading whitespace is ignored only when looking for the marker. A reply without it is returned
  // with its whitespace intact.
  const std::string_view rest = text::trim_start(result);
  if (rest.starts_with(kMarker)) {
    std::string_view answer = rest.substr(kMarker.size());
    // Strips spaces and line breaks but not tabs, so " \r\n\tx" after the marker becomes "\tx".
    while (!answer.empty() && (answer.front() == ' ' || answer.front() == '\n' || answer.front() == '\r')) {
      answer.remove_prefix(1);
    }
    r.answer = std::string(answer);
    r.needs_session = true;
  } else {
    r.answer = result;
  }
  return r;
}

std::vector<std::string> ask_args(const stdfs::path& home, std::string_view question,
                                  const std::optional<std::string>& session_id) {
  // Write is granted in generate_args but not here. The question is one argument of its own, and
  // an empty question still takes its place in the list.
  std::vector<std::string> args = {"-p",
                                   std::string(question),
                                   "--output-format",
                                   "json",
                                   "--append-system-prompt",
                                   ask_system_prompt(),
                                   "--allowedTools",
                                   "Read",
                                   "Grep",
                                   "Glob",
                                   "Edit",
                                   "--permission-mode",
                                   "acceptEdits",
                                   "--add-dir",
                                   memory_hub::path_text(home / ".claude")};
  // An empty id means a new conversation, the same as no id. A real one extends the list from 15
  // to 17 arguments.
  if (session_id && !session_id->empty()) {
    args.push_back("--resume");
    args.push_back(*session_id);
  }
  return args;
}

// The stream-json format gives one JSON event per line, which follow_stream depends on. Together
// with -p, the program requires --verbose for that format.
std::vector<std::string> generate_args(const stdfs::path& home) {
  return {"-p",
          std::string(kFirstRunPrompt),
          "--output-format",
          "stream-json",
          "--verbose",
          "--append-system-prompt",
          std::string(kLibrarianPrompt),
          "--allowedTools",
          "Read",
          "Grep",
          "Glob",
          "Write",
          "Edit",
          "--permission-mode",
          "acceptEdits",
          "--add-dir",
          memory_hub::path_text(home / ".claude")};
}

Result<AskResp> ask_blocking(const stdfs::path& home, std::string_view question,
                             const std::optional<std::string>& session_id, Limits limits) {
  // With an empty home, `home / ".claude"` would become a relative path and the run would start
  // below the current directory.
  if (home.empty()) return fail("no home dir");
  auto child = start(claude_bin(), ask_args(home, question, session_id), home / ".claude");
  if (!child) return fail("claude 起動失敗: " + child.error());
  auto out = std::make_shared<PipeText>();
  auto err = std::make_shared<PipeText>();
  // Both pipes are drained while the child runs. If either filled up, the child would block on
  // writing and never reach its exit.
  std::thread out_reader(read_all, child->out, out);
  std::thread err_reader(read_all, child->err, err);
  const auto started = Clock::now();
  auto ended = poll_child(child->pid, started, limits);
  // poll_child has signalled the whole group on each of its return paths, which closes the pipe
  // ends held by group members and lets the readers reach end of file. Joining before any return
  // also makes both texts complete and readable without a lock.
  out_reader.join();
  err_reader.join();
  if (!ended) return fail(ended.error());
  if (*ended == Ended::TimedOut) return fail("応答がありませんでした (タイムアウト)" + stderr_note(err->text));
  auto value = json::parse(text::trim(out->text));
  if (!value) {
    // The parser sees trimmed text, but the message ends with the raw output, so the position in
    // the parse error counts from the first non-blank character.
    return fail("claude 出力の解析失敗: " + value.error() + stderr_note(err->text) + "\n" + out->text);
  }
  return parse_answer(*value);
}

// First-run generation ----------------------------------------------------------------------------

nlohmann::ordered_json to_json(const MemoryProgress& p) {
  nlohmann::ordered_json j;
  j["phase"] = p.phase;
  j["phase_label"] = p.phase_label;
  j["detail"] = p.detail;
  j["created"] = p.created;
  j["elapsed_ms"] = p.elapsed_ms;
  return j;
}

std::string_view phase_label(std::uint8_t phase) {
  switch (phase) {
    case 1:
      return "既存の記憶を確認中";
    case 2:
      return "プロジェクトの状況を把握中";
    case 3:
      return "記憶を作成中";
    // Covers phase 4 and any value outside 1 to 3.
    default:
      return "まとめています";
  }
}

// `started` is the instant from which poll_child also measures the limit, so the reported elapsed
// time and the time-out agree.
ProgressState::ProgressState(std::shared_ptr<SharedRun> shared, Clock::time_point started)
    : shared_(std::move(shared)), started_(started) {}

// Tool use drives the phase, which never goes down: a later read of an earlier kind changes only
// the detail text.
void ProgressState::observe_block(const nlohmann::json& block) {
  if (!block.is_object()) return;
  const std::string type = json_str(block, "type");
  if (type == "text") {
    const std::string t(text::trim(json_str(block, "text")));
    // Text counts as the closing summary only once something has been written; before that it may
    // be the agent thinking aloud and is ignored.
    if (!t.empty() && phase_ >= 3) {
      phase_ = 4;
      detail_ = "作成した記憶をまとめています";
    }
    return;
  }
  if (type != "tool_use") return;
  const std::string name = json_str(block, "name");
  std::string target;
  if (auto in = block.find("input"); in != block.end() && in->is_object()) {
    // The first key that is present decides, even when its value is not a string. With
    // {"file_path": null, "path": "/x"} the target stays empty and "path" is not consulted.
    for (const char* key : {"file_path", "path", "pattern"}) {
      auto it = in->find(key);
      if (it == in->end()) continue;
      if (it->is_string()) target = it->get<std::string>();
      break;
    }
  }
  if (name == "Read" || name == "Grep" || name == "Glob" || name == "LS") {
    std::uint8_t level = 0;
    // Memory paths are tested before project paths because a project's memory folder matches both:
    // "/h/.claude/projects/p/memory/m.md" is level 1, "/h/.claude/projects/p/x.jsonl" level 2.
    // Level 0 leaves the phase as it was.
    if (target.find("dev-memory") != std::string::npos || target.find("memory-hub") != std::string::npos ||
        target.find("/memory") != std::string::npos) {
      level = 1;
    } else if (target.find("/projects") != std::string::npos) {
      level = 2;
    }
    phase_ = std::max(phase_, level);
    detail_ = name + " " + short_target(target);
  } else if (name == "Write" || name == "Edit" || name == "NotebookEdit") {
    phase_ = std::max<std::uint8_t>(phase_, 3);
    if (!target.empty()) {
      // The calling thread may copy this list after a time-out while this thread is still working.
      // Editing the same path again does not raise the count.
      std::lock_guard lock(shared_->lock);
      if (std::find(shared_->created.begin(), shared_->created.end(), target) == shared_->created.end()) {
        shared_->created.push_back(target);
      }
    }
    detail_ = short_target(target) + " を書き込み";
  } else {
    detail_ = name + " " + short_target(target);
  }
}

void ProgressState::record_session(std::string_view id) {
  if (id.empty()) return;
  std::lock_guard lock(shared_->lock);
  // The first non-empty id wins; later ones are ignored.
  if (!shared_->session_id) shared_->session_id = std::string(id);
}

void ProgressState::finish() {
  phase_ = 4;
  detail_ = "完了";
}

void ProgressState::emit(const EmitProgress& send) {
  MemoryProgress p;
  {
    // The lock covers only the count and is released before `send`, so a slow callback cannot hold
    // up the thread that collects the partial result.
    std::lock_guard lock(shared_->lock);
    p.created = shared_->created.size();
  }
  const auto elapsed = Clock::now() - started_;
  p.elapsed_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  p.phase = phase_;
  p.phase_label = std::string(phase_label(phase_));
  p.detail = detail_;
  // An empty callback counts as a successful send; calling an empty std::function would throw.
  auto sent = send ? send(p) : Result<void>{};
  if (!sent) {
    diagnostic(fmt::format("[korvane] memory://progress emit 失敗: {}", sent.error()));
  } else if (phase_ != logged_phase_) {
    // Advanced only after a successful send, so a phase whose send failed is still logged by the
    // next one that succeeds. The starting value 0 matches no phase in use, so phase 1 is logged
    // too.
    logged_phase_ = phase_;
    diagnostic(fmt::format("[korvane] memory progress: phase={}/4 ({}) created={} elapsed={}ms", phase_, p.phase_label,
                           p.created, p.elapsed_ms));
  }
}

std::string short_target(std::string_view path) {
  if (path.empty()) return {};
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // `<=` lets a path ending in a slash run one last round with an empty piece. Empty pieces are
  // dropped, so "a//b/" gives "a/b".
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // With fewer than two pieces the path is kept unchanged, including its slash: "/foo.md" stays
  // "/foo.md".
  std::string result =
      pieces.size() < 2 ? std::string(path) : std::string(pieces[pieces.size() - 2]) + "/" + std::string(pieces.back());
  std::size_t pos = 0, count = 0;
  // The limit counts decoded characters rather than bytes, so a cut never splits a multi-byte
  // character.
  while (pos < result.size() && count < 48) {
    text::decode_one(result, pos);
    ++count;
  }
  if (pos < result.size()) result = result.substr(0, pos) + "…";
  return result;
}

std::string memory_name(std::string_view path) {
  const stdfs::path p{std::string(path)};
  const std::string file = p.filename().native();
  // A path without a file name, such as "/", is returned whole.
  if (file.empty()) return std::string(path);
  const auto dot = file.rfind('.');
  // A dot in first place is part of the name: ".hidden" stays as it is, while "x.tar.gz" becomes
  // "x.tar".
  const std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  return text::lossy_utf8(stem);
}

namespace {

/// Follows the event stream on standard output; returns the last "result" event.
std::optional<nlohmann::json> follow_stream(int fd, std::shared_ptr<SharedRun> shared, EmitProgress send,
                                            Clock::time_point started) {
  // The first progress event goes out before anything is read, so the receiver hears of the run
  // even if the program stays silent.
  ProgressState state(shared, started);
  state.emit(send);
  std::optional<nlohmann::json> final_result;
  std::string pending;
  char chunk[8192];
  const auto handle = [&](std::string_view line) {
    if (!text::is_valid_utf8(line)) return;
    line = text::trim(line);
    if (line.empty()) return;
    // Parsing without exceptions: a line that is not JSON is skipped and the stream goes on.
    auto v = nlohmann::json::parse(line, nullptr, false);
    if (v.is_discarded()) return;
    // The type is empty for anything but an object, so the branches below can use object lookups
    // on `v`.
    const std::string type = json_str(v, "type");
    if (type == "system") {
      if (auto it = v.find("session_id"); it != v.end() && it->is_string())
        state.record_session(it->get<std::string>());
    } else if (type == "assistant") {
      const auto ptr = nlohmann::json::json_pointer("/message/content");
      // Checked first because the non-const operator[] may add missing elements to the event.
      if (v.contains(ptr) && v[ptr].is_array()) {
        for (const auto& block : v[ptr]) {
          state.observe_block(block);
          state.emit(send);
        }
      }
    } else if (type == "result") {
      state.finish();
      state.emit(send);
      // A later result event would replace this one. `v` is moved from here, so it must be the
      // last use.
      final_result = std::move(v);
    }
  };
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    // Bytes stay in `pending` until their newline arrives, which rejoins events split across
    // reads. The line is a view into `pending`, so it must be handled before the erase.
    while ((nl = pending.find('\n')) != std::string::npos) {
      handle(std::string_view(pending).substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  // The last event may end without a newline.
  if (!pending.empty()) handle(pending);
  ::close(fd);
  return final_result;
}

}  // namespace

Result<AskResp> generate_initial_blocking(const stdfs::path& home, const EmitProgress& send, Limits limits) {
  if (home.empty()) return fail("no home dir");
  auto child = start(claude_bin(), generate_args(home), home / ".claude");
  if (!child) return fail("claude 起動失敗: " + child.error());
  const auto started = Clock::now();
  auto shared = std::make_shared<SharedRun>();
  auto result = std::make_shared<std::optional<nlohmann::json>>();
  auto err = std::make_shared<PipeText>();
  // Both readers own what they touch: after a time-out they are left to end by themselves.
  std::thread stream(
      [fd = child->out, shared, send, started, result] { *result = follow_stream(fd, shared, send, started); });
  std::thread err_reader(read_all, child->err, err);
  auto ended = poll_child(child->pid, started, limits);
  // A normal exit joins, so that each event has been handled before the result is read. The other
  // paths detach, and from then on only `shared` may be read, under its lock; `result` and `err`
  // still belong to the readers.
  if (!ended || *ended == Ended::TimedOut) {
    stream.detach();
    err_reader.detach();
  } else {
    stream.join();
    err_reader.join();
  }
  if (!ended) return fail(ended.error());
  std::vector<std::string> created;
  std::optional<std::string> session_id;
  {
    std::lock_guard lock(shared->lock);
    created = shared->created;
    session_id = shared->session_id;
  }
  if (*ended == Ended::TimedOut) {
    diagnostic(fmt::format("[korvane] memory generate: タイムアウト ({}s) — 作成済み {} 件を部分成功として返す",
                           std::chrono::duration_cast<std::chrono::seconds>(limits.timeout).count(), created.size()));
    // Files already written make a time-out a partial success; with none it is an error.
    if (created.empty()) {
      return fail(
          "初期記憶づくりが時間切れになりました "
          "(まだ記憶は作成されていません)。あとで記憶ハブの「きく」から作れます。");
    }
    std::string list;
    for (const auto& path : created) {
      if (!list.empty()) list += "\n";
      list += "- **" + memory_name(path) + "**";
    }
    AskResp r;
    r.answer = fmt::format(
        "時間切れで途中終了しましたが、**{}件**の記憶を作成しました:\n\n{}"
        "\n\n続きは記憶ハブの「きく」からいつでも作れます。",
        created.size(), list);
    // Passing on the session id lets a later question resume the interrupted run.
    r.session_id = session_id.value_or("");
    return r;
  }
  // A normal exit without a result event is an error even when writes were seen, unlike the
  // time-out path.
  if (!*result) return fail("claude の結果が取得できませんでした" + stderr_note(err->text));
  const nlohmann::json& v = **result;
  AskResp r;
  r.answer = json_str(v, "result");
  // The result event's own id takes precedence; the one recorded from the system event is the
  // fallback.
  if (auto it = v.find("session_id"); it != v.end() && it->is_string()) r.session_id = it->get<std::string>();
  else r.session_id = session_id.value_or("");
  r.is_error = json_flag(v, "is_error");
  return r;
}

}  // namespace korvane::librarian
