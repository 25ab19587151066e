# Writes zel_version.h: the version, the commit it is built from and the digest of the
# host interface headers. Runs at every build (cmake -P) so that a new commit is named
# without configuring again; the file is only rewritten when its text changes, so an
# unchanged tree rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P cmake/version.cmake
find_package(Git QUIET)
set(commit "unknown")
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND head)
    set(commit "${head}")
    # Tracked files changed since that commit: the build is not that commit.
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" diff --quiet HEAD --
                    RESULT_VARIABLE dirty ERROR_QUIET)
    if(NOT dirty EQUAL 0)
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()

# The host interface is host/*.h as a whole; the digest tells two builds against
# different headers apart.
file(GLOB headers "${SOURCE_DIR}/host/*.h")
list(SORT headers)
set(all "")
foreach(header ${headers})
  get_filename_component(name "${header}" NAME)
  file(READ "${header}" text)
  string(APPEND all "${name}\n${text}\n")
endforeach()
string(SHA256 digest "${all}")
string(SUBSTRING "${digest}" 0 12 host_api)

set(text "// Generated at build time from project(VERSION), git and host/*.h; not edited.
#pragma once
#define ZEL_VERSION \"${VERSION}\"
#define ZEL_COMMIT \"${commit}\"
#define ZEL_HOST_API \"${host_api}\"
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
