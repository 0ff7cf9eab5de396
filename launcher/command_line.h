// Windows command-line quoting, the rules that CommandLineToArgvW undoes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbra::launcher {

std::string quoteWindowsArgument(std::string_view arg);
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace nimbra::launcher
