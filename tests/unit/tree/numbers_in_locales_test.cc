// Text a machine reads (JSON of stored trees, CSS) is read and written with a
// point whatever decimal separator the desktop's locale uses.
#include <gtest/gtest.h>
#include <locale.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "theme/color.h"
#include "tree/json_event_reader.h"

namespace tamlo {
namespace {

// Sets LC_NUMERIC for one scope, as GTK's start sets it from the desktop.
class NumericLocale {
 public:
  explicit NumericLocale(const char* name) {
    previous_ = setlocale(LC_NUMERIC, nullptr);
    ok_ = setlocale(LC_NUMERIC, name) != nullptr;
  }
  ~NumericLocale() { setlocale(LC_NUMERIC, previous_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

// The numbers of a document, as the event reader hands them on.
struct Numbers {
  std::vector<double> floats;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(int64_t v) { return floats.push_back(static_cast<double>(v)), true; }
  bool number_unsigned(uint64_t v) { return floats.push_back(static_cast<double>(v)), true; }
  bool number_float(double v, const std::string&) { return floats.push_back(v), true; }
  bool string(std::string&) { return true; }
  bool binary(std::vector<uint8_t>&) { return true; }
  bool start_object(size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(size_t) { return true; }
  bool end_array() { return true; }
};

TEST(NumbersInLocales, DocumentsAndStyleSheetsKeepTheirPoint) {
  const std::string document = R"({"a": [1.5, -2.25e3, 0.001, 1e-400, 7]})";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "pl_PL.UTF-8"}) {
    SCOPED_TRACE(name);
    NumericLocale locale(name);
    // scripts/test installs these locales; a machine without them cannot show the fault.
    ASSERT_TRUE(locale.ok()) << "locale " << name << " is not installed";
    ASSERT_STREQ(localeconv()->decimal_point, ",");

    Numbers numbers;
    json_events::Source source{std::string_view(document)};
    ASSERT_TRUE(json_events::read(source, numbers));
    EXPECT_EQ(numbers.floats, (std::vector<double>{1.5, -2250, 0.001, 0, 7}));
    // The tree's writer and nlohmann agree with the reader.
    EXPECT_EQ(nlohmann::json::parse(document)["a"][0].get<double>(), 1.5);
    EXPECT_EQ(nlohmann::json(1.5).dump(), "1.5");

    EXPECT_EQ(theme::cssColor(0xB3FFFFFF), "rgba(255,255,255,0.702)");
  }
}

}  // namespace
}  // namespace tamlo
