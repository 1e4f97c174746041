#include "times_pane/csv_save.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tamlo::times_pane {

SaveResult writeCsvFile(const std::string& path, const std::vector<models::TimeEntry>& entries,
                        const CsvTexts& texts, const LocalZone& zone) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return {SaveOutcome::failed, std::strerror(errno)};
    CsvWriter writer(out, texts, zone);
    writer.begin();
    for (const auto& e : entries) writer.row(e);
    out.flush();
    if (!out) {
      const std::string why = std::strerror(errno);
      std::remove(part.c_str());
      return {SaveOutcome::failed, why};
    }
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(part.c_str());
    return {SaveOutcome::failed, why};
  }
  return {SaveOutcome::saved, {}};
}

}  // namespace tamlo::times_pane
