#pragma once
// The program's release, from the one place the build keeps it (the project's version):
// the window's title, the console's --version, the report and the package all show it.
namespace drovask {

const char* ProgramVersion();

}  // namespace drovask
