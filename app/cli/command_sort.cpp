// ferrypic-cli sort [name|date|N]: show or store the sort order of the library.

#include <charconv>

#include "app/cli/cli.h"
#include "library/medias_defaults.h"

namespace ferrypic::cli {
namespace {

const char kUsage[] =
    "Usage: ferrypic-cli sort [name|date|N]\n"
    "\n"
    "Without an argument, prints the stored sort order. With one, stores it:\n"
    "  name   order by file name (stored as 0)\n"
    "  date   order by creation date, oldest first (stored as 1)\n"
    "  N      store the integer N: 0 is the name order, any other value the date order\n";

// Any value other than 0 reads as the date order: 1 and 5 both give "date".
std::string orderName(std::int64_t value) { return value == 0 ? "name" : "date"; }

int runSort(Context& context, const std::vector<std::string>& args) {
  if (args.size() > 1) return context.usageError("sort takes at most one argument.", kUsage);
  MediasDefaults defaults;
  if (args.size() == 1) {
    const std::string& arg = args[0];
    std::int64_t value = 0;
    if (arg == "name") {
      value = 0;
    } else if (arg == "date") {
      value = 1;
    } else {
      // from_chars takes an optional '-' but no '+' or spaces; "12abc" fails the end check, and
      // values beyond int64 fail with result_out_of_range.
      auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
      if (ec != std::errc() || end != arg.data() + arg.size()) {
        return context.usageError("The sort order must be name, date or an integer, not \"" +
                                      arg + "\".",
                                  kUsage);
      }
    }
    // On failure nothing is printed besides the error naming the defaults file.
    if (!defaults.setInteger(value, defaults.sortMedias)) {
      return context.fail("The sort order could not be stored in " +
                          defaults.file().string() + ".");
    }
  }
  // The stored value is read back, so the output shows what was saved.
  const std::int64_t order = defaults.savedSortOrder();
  if (context.json) {
    context.printJson({{"sortMedias", order}, {"order", orderName(order)}});
  } else {
    context.out << orderName(order) << " (" << order << ")\n";
  }
  return kExitSuccess;
}

const bool kRegistered =
    registerCommand({"sort", "show or store the sort order (name or date)", kUsage, runSort});

}  // namespace
}  // namespace ferrypic::cli
