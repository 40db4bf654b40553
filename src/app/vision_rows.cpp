// Rows of the vision commands: the small ones on the main thread, the rest on the blocking
// pool, each answering the operation's JSON value or its error text unchanged.
#include "app/vision_rows.hpp"

#include <exception>

#include "commands/vision.hpp"

namespace korvane::app {
namespace {

namespace vision = commands::vision;

// Turns an operation's result into a reply: the error text as it stands, or the value serialised
// as JSON.
Reply value(const Result<json::Value>& r) {
  if (!r) return std::unexpected(r.error());
  return json_text(*r);
}

// A job that ends without a result (it threw) answers the vision commands' own text.
Reply pooled_vision(const std::function<Reply()>& body) {
  // An exception becomes an ordinary error reply, so the page still gets an answer: one whose
  // what() is "no display" answers "join: no display". An error that the body returns passes
  // through without the prefix.
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("join: ") + e.what());
  }
}

// Filled from the named arguments before the body runs; both are required, so the body never sees
// one left out.
struct VisionRename {
  std::string from, to;
};

struct VisionLearn {
  std::string name, path;
};

}  // namespace

// Appends to the rows already present. Bodies on the main thread call their operation directly,
// while those on the pool go through pooled_vision.
void add_vision_rows(std::vector<CommandRow>& rows) {
  rows.push_back(
      {"vision_permissions", RunMode::Main, [](const Args&) -> Reply { return json_text(vision::permissions()); }});
  rows.push_back(
      with_args("vision_open_privacy", RunMode::Main, text_arg("pane"), [](const Args&, TextArg& pane) -> Reply {
        // The operation yields no value of its own, so success is answered with JSON null and
        // failure with its error text.
        if (auto r = vision::open_privacy(pane.value); !r) return std::unexpected(r.error());
        return json_null();
      }));
  // The reply is JSON text, so the boolean is written out as the literal true or false.
  rows.push_back({"vision_request_screen_recording", RunMode::Main,
                  [](const Args&) -> Reply { return vision::request_screen_recording() ? "true" : "false"; }});
  rows.push_back(
      {"vision_list_learned", RunMode::Main, [](const Args&) -> Reply { return json_text(vision::list_learned()); }});
  rows.push_back(
      with_args("vision_delete_learned", RunMode::Main, text_arg("name"), [](const Args&, TextArg& name) -> Reply {
        if (auto r = vision::delete_learned(name.value); !r) return std::unexpected(r.error());
        return json_null();
      }));
  // Each argument is bound by name to a member, so the order in which the page sends "from" and
  // "to" does not matter.
  rows.push_back(with_args("vision_rename_learned", RunMode::Main,
                           Params<VisionRename>()
                               .required("from", &VisionRename::from, decode::text)
                               .required("to", &VisionRename::to, decode::text),
                           [](const Args&, VisionRename& p) -> Reply {
                             if (auto r = vision::rename_learned(p.from, p.to); !r) return std::unexpected(r.error());
                             return json_null();
                           }));
  rows.push_back({"vision_screen_ocr", RunMode::Pool,
                  [](const Args&) -> Reply { return pooled_vision([] { return value(vision::screen_ocr()); }); }});
  rows.push_back(
      with_args("vision_ocr_image", RunMode::Pool, text_arg("path"), [](const Args&, TextArg& path) -> Reply {
        // Capturing by reference is enough because pooled_vision runs the lambda before it
        // returns, while the decoded argument still exists.
        return pooled_vision([&] { return value(vision::ocr_image(path.value)); });
      }));
  rows.push_back(
      with_args("vision_find_text", RunMode::Pool, text_arg("query"), [](const Args&, TextArg& query) -> Reply {
        return pooled_vision([&] { return value(vision::find_text(query.value)); });
      }));
  rows.push_back(
      with_args("vision_find_learned", RunMode::Pool, text_arg("name"), [](const Args&, TextArg& name) -> Reply {
        return pooled_vision([&] { return value(vision::find_learned(name.value)); });
      }));
  // The same pattern with two required arguments: decoding fills the struct, and both members are
  // read while the body is running.
  rows.push_back(with_args("vision_learn_image", RunMode::Pool,
                           Params<VisionLearn>()
                               .required("name", &VisionLearn::name, decode::text)
                               .required("path", &VisionLearn::path, decode::text),
                           [](const Args&, VisionLearn& p) -> Reply {
                             return pooled_vision([&] { return value(vision::learn_image(p.name, p.path)); });
                           }));
  rows.push_back({"vision_read_clipboard", RunMode::Pool,
                  [](const Args&) -> Reply { return pooled_vision([] { return value(vision::read_clipboard()); }); }});
  // On the main thread this call would hold up the main loop until it returned; here it occupies a
  // pool thread instead.
  rows.push_back({"vision_capture_interactive", RunMode::Pool, [](const Args&) -> Reply {
                    return pooled_vision([] { return value(vision::capture_interactive()); });
                  }});
}

}  // namespace korvane::app
