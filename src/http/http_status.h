#ifndef BOOKLIST_SRC_HTTP_HTTP_STATUS_H_
#define BOOKLIST_SRC_HTTP_HTTP_STATUS_H_

// HTTP status codes as a user reads them.

#include <string>

// "404 Not Found", "503 Service Unavailable": the code and its standard
// reason phrase, or the code alone when it has none ("599").
std::string statusLine(long status);

#endif  // BOOKLIST_SRC_HTTP_HTTP_STATUS_H_
