// Rows of the vision commands: the small ones on the main thread, the rest on the blocking
// pool, each answering the operation's JSON value or its error text unchanged.
#include "app/vision_rows.hpp"

#include <exception>

#include "commands/vision.hpp"

namespace korvane::app {
namespace {

namespace vision = commands::vision;

Reply value(const Result<json::Value>& r) {
  if (!r) return std::unexpected(r.error());
  return json_text(*r);
}

// A job that ends without a result (it threw) answers the vision commands' own text.
Reply pooled_vision(const std::function<Reply()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("join: ") + e.what());
  }
}

}  // namespace

void add_vision_rows(std::vector<CommandRow>& rows) {
  rows.push_back(
      {"vision_permissions", RunMode::Main, [](const Args&) -> Reply { return json_text(vision::permissions()); }});
  rows.push_back({"vision_open_privacy", RunMode::Main, [](const Args& a) -> Reply {
                    auto pane = a.text("pane");
                    if (!pane) return std::unexpected(pane.error());
                    if (auto r = vision::open_privacy(*pane); !r) return std::unexpected(r.error());
                    return json_null();
                  }});
  rows.push_back({"vision_request_screen_recording", RunMode::Main,
                  [](const Args&) -> Reply { return vision::request_screen_recording() ? "true" : "false"; }});
  rows.push_back(
      {"vision_list_learned", RunMode::Main, [](const Args&) -> Reply { return json_text(vision::list_learned()); }});
  rows.push_back({"vision_delete_learned", RunMode::Main, [](const Args& a) -> Reply {
                    auto name = a.text("name");
                    if (!name) return std::unexpected(name.error());
                    if (auto r = vision::delete_learned(*name); !r) return std::unexpected(r.error());
                    return json_null();
                  }});
  rows.push_back({"vision_rename_learned", RunMode::Main, [](const Args& a) -> Reply {
                    auto from = a.text("from");
                    if (!from) return std::unexpected(from.error());
                    auto to = a.text("to");
                    if (!to) return std::unexpected(to.error());
                    if (auto r = vision::rename_learned(*from, *to); !r) return std::unexpected(r.error());
                    return json_null();
                  }});
  rows.push_back({"vision_screen_ocr", RunMode::Pool,
                  [](const Args&) -> Reply { return pooled_vision([] { return value(vision::screen_ocr()); }); }});
  rows.push_back({"vision_ocr_image", RunMode::Pool, [](const Args& a) -> Reply {
                    auto path = a.text("path");
                    if (!path) return std::unexpected(path.error());
                    return pooled_vision([&] { return value(vision::ocr_image(*path)); });
                  }});
  rows.push_back({"vision_find_text", RunMode::Pool, [](const Args& a) -> Reply {
                    auto query = a.text("query");
                    if (!query) return std::unexpected(query.error());
                    return pooled_vision([&] { return value(vision::find_text(*query)); });
                  }});
  rows.push_back({"vision_find_learned", RunMode::Pool, [](const Args& a) -> Reply {
                    auto name = a.text("name");
                    if (!name) return std::unexpected(name.error());
                    return pooled_vision([&] { return value(vision::find_learned(*name)); });
                  }});
  rows.push_back({"vision_learn_image", RunMode::Pool, [](const Args& a) -> Reply {
                    auto name = a.text("name");
                    if (!name) return std::unexpected(name.error());
                    auto path = a.text("path");
                    if (!path) return std::unexpected(path.error());
                    return pooled_vision([&] { return value(vision::learn_image(*name, *path)); });
                  }});
  rows.push_back({"vision_read_clipboard", RunMode::Pool,
                  [](const Args&) -> Reply { return pooled_vision([] { return value(vision::read_clipboard()); }); }});
  rows.push_back({"vision_capture_interactive", RunMode::Pool, [](const Args&) -> Reply {
                    return pooled_vision([] { return value(vision::capture_interactive()); });
                  }});
}

}  // namespace korvane::app
