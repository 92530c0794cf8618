// Times the update call against a given endpoint:
//   update_bench --endpoint host:port [--domain D] [--token T] [--count N] [--cafile FILE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "update/ServiceEndpoint.h"
#include "update/TavikUtils.h"

namespace {
// Exit code 2 marks a wrong command line, apart from the 1 of a failed update.
int Usage()
{
  std::fprintf(stderr,
               "usage: update_bench --endpoint host:port [--domain D] [--token T] [--count N] [--cafile FILE]\n");
  return 2;
}

// Keeps each field on one line.
std::string OneLine(const std::string& Text)
{
  std::string out;
  for (char c : Text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Sorts its own copy, so the caller's times stay in call order. Values must not be empty. An even
// count averages the middle two: 4, 1, 3, 2 gives 2.5.
double Median(std::vector<double> Values)
{
  std::sort(Values.begin(), Values.end());
  const size_t n = Values.size();
  return n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}
}  // namespace

int main(int argc, char** argv)
{
  std::string endpointText, domain = "bench.tavikdns.org", token = "benchtoken", caFile;
  long count = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Options come in pairs, so a last option without a value ends here, whatever its name.
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (option == "--endpoint")
      endpointText = value;
    else if (option == "--domain")
      domain = value;
    else if (option == "--token")
      token = value;
    else if (option == "--count")
      count = std::strtol(value, nullptr, 10);
    else if (option == "--cafile")
      caFile = value;
    else
      return Usage();
  }
  const auto endpoint = ParseServiceEndpoint(endpointText);
  // strtol turns text without a leading number into 0, so "--count abc" is turned away here too.
  if (!endpoint || count < 1) return Usage();
  SetServiceEndpoint(*endpoint);
  if (!caFile.empty()) setenv("SSL_CERT_FILE", caFile.c_str(), 1);

  std::vector<double> millis;
  TUpdateResult first;
  for (long i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    TUpdateResult result = UpdateDomain(domain, token);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // The printed result and the exit code come from the first call; later calls add only their
    // times.
    if (i == 0) first = std::move(result);
  }
  std::printf("%s\n%d\n%s\n", first.Successful ? "true" : "false", static_cast<int>(first.BalloonType),
              OneLine(first.Description).c_str());
  if (count > 1) {
    std::printf("calls: %ld\nmedian ms: %.3f\nminimum ms: %.3f\n", count, Median(millis),
                *std::min_element(millis.begin(), millis.end()));
    // Leaves out the first call, which may bear one-time setup costs: 90, 10 and 12 ms have a
    // median of 12, but 11 without the first. With count above 1, at least one value remains.
    std::printf("steady-state median ms (calls 2..N): %.3f\n", Median({millis.begin() + 1, millis.end()}));
  }
  return first.Successful ? 0 : 1;
}
