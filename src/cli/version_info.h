#ifndef BOOKLIST_SRC_CLI_VERSION_INFO_H_
#define BOOKLIST_SRC_CLI_VERSION_INFO_H_

// The text of --version: the program's version, the site root it was built
// with, and the versions of the libraries it runs with.

#include <string>

std::string versionText();

#endif  // BOOKLIST_SRC_CLI_VERSION_INFO_H_
