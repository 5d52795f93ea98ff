// The JSON text of the library replies, written straight from the store's rows: arrays
// of objects whose values are all strings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "database/store.hpp"

namespace corvane {

std::string library_json(const std::vector<db::CategorySetting>& settings);

// A listing's text written as rows come, in JSON arrays of about `part_bytes` each:
// every full one goes to `send`, the last is what `finish` gives. Their elements, in
// order, are the rows, each an object of its twelve texts.
class LibraryParts {
  public:
    LibraryParts(std::size_t part_bytes, std::function<void(std::string)> send);
    void add(const db::LocalMod& mod);
    std::string finish();

  private:
    void open();

    std::size_t part_bytes_;
    std::function<void(std::string)> send_;
    std::string part_;
};

}  // namespace corvane
