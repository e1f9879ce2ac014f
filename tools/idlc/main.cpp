// idlc: compiles an IDL file into a C++ header and a source with its dispatch tables.
//
//   idlc <file.idl> --header <out.h> --source <out.cpp> [--not-impl <out.h>] [-I <dir>]...
//        [--namespace <name>]
// --not-impl also writes the not-implemented bases of the interfaces (for stand-ins in tests).
#include "CodeWriter.h"
#include "IdlParser.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Writes only when the text changed, so dependants are not rebuilt needlessly.
bool WriteIfChanged(const std::string& path, const std::string& text)
{
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == text)
        return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

int Usage()
{
  std::cerr << "usage: idlc <file.idl> --header <out.h> --source <out.cpp> [--not-impl <out.h>] [-I <dir>]... "
               "[--namespace <name>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv)
{
  std::string input, header, source, notImpl, ns;
  std::vector<std::string> includes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& target) {
      if (i + 1 >= argc)
        return false;
      target = argv[++i];
      return true;
    };
    if (a == "--header") {
      if (!value(header))
        return Usage();
    } else if (a == "--source") {
      if (!value(source))
        return Usage();
    } else if (a == "--not-impl") {
      if (!value(notImpl))
        return Usage();
    } else if (a == "--namespace") {
      if (!value(ns))
        return Usage();
    } else if (a == "-I") {
      std::string dir;
      if (!value(dir))
        return Usage();
      includes.push_back(dir);
    } else if (a.rfind("-I", 0) == 0) {
      includes.push_back(a.substr(2));
    } else if (input.empty() && !a.empty() && a[0] != '-') {
      input = a;
    } else {
      return Usage();
    }
  }
  if (input.empty() || header.empty() || source.empty())
    return Usage();
  try {
    quarn::idlc::IdlParser parser(includes);
    quarn::idlc::Model model = parser.ParseFile(input);
    quarn::idlc::CodeWriter writer(model);
    writer.SetNamespace(ns);
    std::string headerName = std::filesystem::path(header).filename().string();
    if (!WriteIfChanged(header, writer.Header()) || !WriteIfChanged(source, writer.Source(headerName)) ||
        (!notImpl.empty() && !WriteIfChanged(notImpl, writer.NotImplemented(headerName)))) {
      std::cerr << "idlc: error: cannot write the output files\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::string what = e.what();
    // Errors of the checks carry only a line: name the file.
    if (what.rfind("line ", 0) == 0 || what.rfind("error:", 0) == 0)
      std::cerr << input << ": " << what << "\n";
    else
      std::cerr << what << "\n";
    return 1;
  }
  return 0;
}
