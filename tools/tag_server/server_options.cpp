/*
 * Parses the serve subcommand's arguments into ServerOptions, starting from the struct's defaults
 * and overwriting one field per option. It then fills in the copy folder and checks the required
 * stub and the served name. Each option takes its value either after '=' in the same argument or
 * from the next argument. Numbers go through ParseCount with a range per option and addresses
 * through ParseListen. Any mistake throws tools::UsageError naming the option, so parsing stops at
 * the first one.
 */
#include "tools/tag_server/server_options.h"

#include <cstdlib>
#include <limits>
#include <optional>

#include "tools/common/tool_main.h"
#include "tools/common/text.h"

namespace vireo::tag_server {

using tools::EqualsIgnoringCase;

// The defaults this text states must match ServerOptions' initializers and the ranges checked
// below, since nothing ties them together.
const char kServeUsage[] =
    "serve  answers GET /NAME.exe?tag=TAG (and HEAD, and Range requests) with the\n"
    "       signed stub carrying TAG, the same bytes set writes; NAME may carry a\n"
    "       referral code (CorvaneUpdateSetup-ACS219.exe), which the download's\n"
    "       file name passes to the stub. Without tag= the stub is sent as it is.\n"
    "       SIGHUP, or a change of STUB.exe, loads the stub again; downloads in\n"
    "       progress finish with the one they started with. SIGTERM or SIGINT\n"
    "       stops accepting and exits once downloads in progress have finished;\n"
    "       a second one, or --drain-timeout, cuts them off. SIGUSR1 opens the\n"
    "       access log file again (after log rotation has renamed it).\n"
    "  --stub STUB.exe            the signed stub (required)\n"
    "  --listen ADDR:PORT         address to listen on (default 127.0.0.1:8080; port 0\n"
    "                             takes any free port and prints it)\n"
    "  --name NAME.exe            the file name served (default CorvaneUpdateSetup.exe)\n"
    "  --max-connections N        open connections in all (default 1024)\n"
    "  --max-connections-per-client N  from one address (default 64; 0: no limit)\n"
    "  --trusted-proxy ADDR[/PREFIX]  a proxy in front (repeatable): for its requests\n"
    "                             the client is the address it forwards, for the\n"
    "                             access log and the per-client limit (then counted\n"
    "                             in requests in progress); its own connections\n"
    "                             count against --max-connections only\n"
    "  --forwarded-field NAME     the field the proxies write the client into:\n"
    "                             X-Forwarded-For (default) or Forwarded\n"
    "  --max-request-line BYTES   (default 131072, enough for any tag)\n"
    "  --max-header-bytes BYTES   header fields after the request line (default 16384)\n"
    "  --request-timeout SECONDS  to receive a request's header (default 10)\n"
    "  --idle-timeout SECONDS     without progress while sending (default 30)\n"
    "  --max-age SECONDS          Cache-Control max-age of downloads (default 300)\n"
    "  --plan-cache N             tagged stubs kept ready, by tag (default 256)\n"
    "  --drain-timeout SECONDS    for downloads in progress to finish when told to\n"
    "                             stop (default 30; 0: stop at once)\n"
    "  --access-log FILE          one line per request, to a regular file (default:\n"
    "                             standard output)\n"
    "  --copy-dir DIR             where the private copy of the loaded stub is kept,\n"
    "                             a file without a name (default $TMPDIR or /tmp;\n"
    "                             memory when none can be made there or it is full)\n"
    "  --metrics-listen ADDR:PORT also answer GET /metrics (Prometheus' text format)\n"
    "                             and /healthz (200 while a stub is loaded) there\n";

namespace {

using tools::UsageError;


// Accepts decimal digits only (no sign, space or '+') and at most 12 of them, so value * 10 + 9
// stays below 2^64; the largest is 999,999,999,999. Leading zeros pass: "0080" gives 80. A
// non-digit is reported before the range.
uint64_t ParseCount(const std::string& option, const std::string& text, uint64_t low,
                    uint64_t high) {
  uint64_t value = 0;
  if (text.empty() || text.size() > 12) throw UsageError{option + " needs a number"};
  for (char c : text) {
    if (c < '0' || c > '9') throw UsageError{option + " needs a number, not '" + text + "'"};
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // Both bounds are inclusive: for --max-connections, 1 and 1000000 pass and 0 is refused.
  if (value < low || value > high) {
    throw UsageError{option + " must be between " + std::to_string(low) + " and " +
                     std::to_string(high)};
  }
  return value;
}

// Splits at the last colon so an IPv6 address keeps its own: "[::1]:8080" gives "::1" and 8080. An
// empty address (":8080") is refused here, an empty port by ParseCount, and port 0 passes.
void ParseListen(const std::string& option, const std::string& text, std::string* address,
                 uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw UsageError{option + " needs ADDR:PORT, e.g. 127.0.0.1:8080"};
  }
  *address = text.substr(0, colon);
  if (address->size() > 2 && address->front() == '[' && address->back() == ']') {
    *address = address->substr(1, address->size() - 2);
  }
  *port = static_cast<uint16_t>(ParseCount(option + "'s port", text.substr(colon + 1), 0, 65535));
}

}  // namespace

ServerOptions ParseServerOptions(const std::vector<std::string>& args) {
  ServerOptions options;
  constexpr uint64_t kMaxBytes = 16 * 1024 * 1024;
  constexpr uint64_t kMaxSeconds = 24 * 3600;
  // args[0] is skipped; options start at args[1].
  for (size_t i = 1; i < args.size(); ++i) {
    std::string option = args[i];
    std::string value;
    const size_t equals = option.find('=');
    // The first '=' splits the name from the value, so "--name=a=b.exe" gives "a=b.exe". "--stub="
    // gives an empty stub, which the check after the loop refuses.
    if (option.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
    } else if (option.rfind("--", 0) == 0) {
      // Without '=', the next argument is taken as the value even if it starts with "--": "--stub
      // --listen" sets the stub to "--listen".
      if (i + 1 >= args.size()) throw UsageError{option + " needs a value"};
      value = args[++i];
    } else {
      throw UsageError{"serve takes options only, not '" + option + "'"};
    }
    // A repeated option overwrites the earlier value, except --trusted-proxy, which appends one
    // range per use.
    if (option == "--stub") {
      options.stub = value;
    } else if (option == "--listen") {
      ParseListen(option, value, &options.address, &options.port);
    } else if (option == "--metrics-listen") {
      ParseListen(option, value, &options.metrics_address, &options.metrics_port);
    } else if (option == "--copy-dir") {
      options.copy_folder = value;
    } else if (option == "--name") {
      options.name = value;
    } else if (option == "--max-connections") {
      options.max_connections = ParseCount(option, value, 1, 1000000);
    } else if (option == "--max-connections-per-client") {
      options.max_connections_per_client = ParseCount(option, value, 0, 1000000);
    } else if (option == "--trusted-proxy") {
      const std::optional<AddressRange> range = ParseAddressRange(value);
      if (!range) {
        throw UsageError{option + " needs an address or ADDR/PREFIX, e.g. 10.0.0.0/8, not '" +
                         value + "'"};
      }
      options.trusted_proxies.push_back(*range);
    } else if (option == "--forwarded-field") {
      // Matching ignores case, so "x-forwarded-for" selects the same field.
      if (EqualsIgnoringCase(value, "X-Forwarded-For")) {
        options.forwarded_field = ForwardedField::kXForwardedFor;
      } else if (EqualsIgnoringCase(value, "Forwarded")) {
        options.forwarded_field = ForwardedField::kForwarded;
      } else {
        throw UsageError{option + " takes X-Forwarded-For or Forwarded, not '" + value + "'"};
      }
    } else if (option == "--max-request-line") {
      options.max_request_line = ParseCount(option, value, 256, kMaxBytes);
    } else if (option == "--max-header-bytes") {
      options.max_header_bytes = ParseCount(option, value, 256, kMaxBytes);
    } else if (option == "--request-timeout") {
      // These casts to unsigned cannot truncate: the largest bound, --max-age's 365 * 24 * 3600,
      // is 31,536,000.
      options.request_timeout = static_cast<unsigned>(ParseCount(option, value, 1, kMaxSeconds));
    } else if (option == "--idle-timeout") {
      options.idle_timeout = static_cast<unsigned>(ParseCount(option, value, 1, kMaxSeconds));
    } else if (option == "--max-age") {
      options.max_age = static_cast<unsigned>(ParseCount(option, value, 0, 365 * kMaxSeconds));
    } else if (option == "--plan-cache") {
      options.plan_cache = ParseCount(option, value, 1, 1000000);
    } else if (option == "--drain-timeout") {
      options.drain_timeout = static_cast<unsigned>(ParseCount(option, value, 0, kMaxSeconds));
    } else if (option == "--access-log") {
      options.access_log = value;
    } else {
      throw UsageError{"serve: unknown option " + option};
    }
  }
  // Checks on final values run after the loop, so the order in which options are given does not
  // matter.
  if (options.stub.empty()) throw UsageError{"serve needs --stub STUB.exe"};
  // An unset or empty TMPDIR falls back to /tmp, and so does an explicit empty --copy-dir.
  if (options.copy_folder.empty()) {
    const char* temporary = std::getenv("TMPDIR");
    options.copy_folder = temporary && *temporary ? temporary : "/tmp";
  }
  // ".exe" is refused (dot first) and so is "a b.exe" (space). "setup" passes, because rfind finds
  // no dot and returns npos rather than 0.
  const size_t dot = options.name.rfind('.');
  if (options.name.empty() || dot == 0 ||
      options.name.find_first_of("/\\?#%\" ") != std::string::npos) {
    throw UsageError{"--name needs a plain file name such as CorvaneUpdateSetup.exe"};
  }
  return options;
}

}  // namespace vireo::tag_server
