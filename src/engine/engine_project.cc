/*
 * Finds where the running program lives and, from there, the appcore library and assets folder a
 * project starts with. It also keeps the entrypoint arguments as owned strings, plus a
 * NULL-terminated array that points into them.
 */
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "engine_internal.h"
#include "tamlo_engine_paths.h"

namespace {

// Started through the dynamic loader ("ld-linux.so program"), /proc/self/exe
// names the loader; the loader then hands the program's own name in
// AT_EXECFN (and there is no interpreter base).
std::string executablePath() {
  if (getauxval(AT_BASE) == 0) {
    const auto* named = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    // realpath allocates its result, which is freed once it has been copied.
    if (char* real = named ? realpath(named, nullptr) : nullptr) {
      std::string path(real);
      free(real);
      return path;
    }
  }
  char buf[PATH_MAX];
  // readlink does not terminate the text, so the length it returns bounds the copy; a failure
  // gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string tamlo_engine_executable_dir() {
  const std::string path = executablePath();
  // For /usr/bin/tamlo this gives /usr/bin; an empty path gives ".".
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

namespace {

bool isDir(const std::string& p) {
  return g_file_test(p.c_str(), G_FILE_TEST_IS_DIR);
}

std::string locateAssets(const std::string& exeDir) {
  // A non-empty TAMLO_ASSETS_DIR wins, then an installed folder beside the executable, then the
  // build's source assets, used without checking that they exist.
  if (const char* env = g_getenv("TAMLO_ASSETS_DIR"); env && *env) return env;
  std::string installed = exeDir + "/../" + TAMLO_INSTALL_ASSETS_SUFFIX;
  if (isDir(installed)) return installed;
  return TAMLO_SOURCE_ASSETS_DIR;
}

}  // namespace

TamloEngineProject* tamlo_engine_project_new(void) {
  return tamlo_engine_project_new_with_appcore(nullptr);
}

char* tamlo_engine_library_path(const char* file_name) {
  // The result is a g_strdup copy, so the caller frees it with g_free.
  return g_strdup((tamlo_engine_executable_dir() + "/../lib/" + file_name).c_str());
}

TamloEngineProject* tamlo_engine_project_new_with_appcore(const char* appcore_path) {
  auto* project = new _TamloEngineProject();
  const std::string exeDir = tamlo_engine_executable_dir();
  project->appcorePath = appcore_path ? appcore_path : exeDir + "/../lib/libappcore.so";
  project->assetsPath = locateAssets(exeDir);
  return project;
}

void tamlo_engine_project_free(TamloEngineProject* project) {
  delete project;
}

void tamlo_engine_project_set_entrypoint_arguments(TamloEngineProject* project, char** argv) {
  project->arguments.clear();
  // A null argv leaves only the terminator.
  for (char** a = argv; a && *a; ++a) project->arguments.emplace_back(*a);
  project->argv.clear();
  // Pointers are taken only after all strings are in place, since adding strings may move them.
  for (const auto& a : project->arguments) project->argv.push_back(a.c_str());
  project->argv.push_back(nullptr);
}

const char* const* tamlo_engine_project_get_entrypoint_arguments(TamloEngineProject* project) {
  // A project whose arguments were never set still yields a valid, empty, NULL-terminated array.
  if (project->argv.empty()) project->argv.push_back(nullptr);
  return project->argv.data();
}

const char* tamlo_engine_project_get_appcore_path(TamloEngineProject* project) {
  return project->appcorePath.c_str();
}

const char* tamlo_engine_project_get_assets_path(TamloEngineProject* project) {
  return project->assetsPath.c_str();
}
