/*
 * Computes the text and HMAC steps of AWS Signature Version 4 for S3. A caller formats the time
 * and the query first, then passes those same strings to sign_request_v4, which returns the
 * Authorization value. The functions share no state, so each result depends on its arguments
 * alone.
 */
#include "network/s3_signing.h"

#include <algorithm>

#include <fmt/format.h>

#include "net/url.h"
#include "network/s3_config.h"

namespace kendrivel::network {

AmzDate format_amz_date(int64_t unix_seconds) {
  if (unix_seconds < 0) unix_seconds = 0;
  // The civil date of a day count (the inverse of unix_seconds_from_civil).
  const int64_t days = unix_seconds / 86400;
  const int64_t seconds = unix_seconds % 86400;
  // Shifts the day count to start at 1 March of year 0, so that a leap day is the last day of its
  // year. For 1714566896, days is 19844 and z is 739312, which gives era 5 and day_of_era 8827.
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t day_of_era = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March as 0. Day 61 of the year gives month_index 2 and day 1, which is 1
  // May.
  const int64_t month_index = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  std::string date = fmt::format("{:04}{:02}{:02}", year, month, day);
  return {date, fmt::format("{}T{:02}{:02}{:02}Z", date, seconds / 3600, seconds / 60 % 60,
                            seconds % 60)};
}

std::string canonical_query_string(const QueryPairs& query) {
  QueryPairs encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(net::encode_query_component(name), net::encode_query_component(value));
  // Sorting follows encoding, since the signature is defined over the order of the encoded names.
  // A list-type of 2 and a prefix of a give "list-type=2&prefix=a", and an empty value keeps its
  // "=".
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

std::string sign_request_v4(const SigningInput& input) {
  const std::string_view date = input.timestamp.substr(0, 8);
  const std::string scope = fmt::format("{}/{}/s3/aws4_request", date, input.region);
  HeaderPairs headers = input.headers;
  std::sort(headers.begin(), headers.end());
  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [name, value] : headers) {
    // Each header line ends in a newline and the format below adds another, which makes the blank
    // line required before the signed names.
    canonical_headers += name + ":" + value + "\n";
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
  }
  const std::string canonical_request =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", input.method, input.canonical_uri,
                  input.canonical_query, canonical_headers, signed_headers, input.payload_hash);
  const std::string string_to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", input.timestamp, scope,
                  lower_hex(sha256_bytes(canonical_request)));
  // Each digest is the raw key of the next step. The order date, region, service, terminator must
  // match the scope, and only the final signature is written as hex.
  std::string key = hmac_sha256("AWS4" + std::string(input.secret_access_key), date);
  key = hmac_sha256(key, input.region);
  key = hmac_sha256(key, "s3");
  key = hmac_sha256(key, "aws4_request");
  return fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                     input.access_key_id, scope, signed_headers,
                     lower_hex(hmac_sha256(key, string_to_sign)));
}

}  // namespace kendrivel::network
