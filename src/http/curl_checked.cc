/*
 * Turns libcurl's failure codes into Errors that name the option or information concerned, and
 * builds header lists that are either complete or absent.
 */
#include "http/curl_checked.h"

#include <utility>

Error optionError(CURLoption option, CURLcode rc) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  // An id libcurl does not know has no name to show, so its number stands in.
  std::string name = known != nullptr
                         ? std::string("CURLOPT_") + known->name
                         : "option " + std::to_string(static_cast<int>(option));
  return Error("set " + name + ": " + curl_easy_strerror(rc));
}

HeaderListResult headerList(const std::vector<std::string>& fields) {
  HeaderListResult out;
  for (const std::string& field : fields) {
    // curl_slist_append returns the list's head, or null leaving the list
    // as it was.
    curl_slist* head = curl_slist_append(out.list.get(), field.c_str());
    if (head == nullptr) {
      out.list.reset();
      out.err = Error("build the request head: out of memory");
      return out;
    }
    // Only the first append hands over the head. Later ones return the same pointer, and resetting
    // the owner to it would free the list still in use.
    if (!out.list) {
      out.list.reset(head);
    }
  }
  return out;
}

Error infoLong(CURL* h, CURLINFO info, std::string_view name, long* value) {
  CURLcode rc = curl_easy_getinfo(h, info, value);
  if (rc != CURLE_OK) {
    return Error("read " + std::string(name) + ": " + curl_easy_strerror(rc));
  }
  return Error();
}
