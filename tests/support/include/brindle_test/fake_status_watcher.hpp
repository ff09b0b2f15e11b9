#pragma once
// A StatusNotifierWatcher on a test's bus (GDBus, on a thread of its own) that records the tray
// items registering with it, and reads an item's properties and menu the way a panel does.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brindle_test {

struct TrayItem {
  std::string bus_name;     // the registering connection
  std::string object_path;
};

struct TrayMenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool visible = true;
};

class FakeStatusWatcher {
 public:
  // Owns org.kde.StatusNotifierWatcher on the bus at `address`; null with `error` set on failure.
  static std::unique_ptr<FakeStatusWatcher> start(const std::string& address, std::string* error = nullptr);
  ~FakeStatusWatcher();
  FakeStatusWatcher(const FakeStatusWatcher&) = delete;
  FakeStatusWatcher& operator=(const FakeStatusWatcher&) = delete;

  std::vector<TrayItem> items();
  // One string property of the item (org.kde.StatusNotifierItem); none when it is absent.
  std::optional<std::string> item_property(const TrayItem& item, const std::string& name);
  // The top level of the item's menu (com.canonical.dbusmenu), in order.
  std::vector<TrayMenuEntry> menu(const TrayItem& item);
  // Sends the panel's click on a menu entry.
  bool click(const TrayItem& item, int entry_id);

  struct Impl;

 private:
  explicit FakeStatusWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindle_test
