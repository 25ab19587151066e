# Installs the components plugin and tools (stripped) into STAGE and checks:
# - the files: the programs, the plug-in in the multiarch folder, examples, documents and
#   the service example; nothing else in bin/ or lib/ (no tests, benchmarks, fuzzers);
# - the installed zel-host finds the installed zel.so and unit-sim (a few simulated rounds),
#   --plugin still wins, and all three report the one version and commit;
# - no installed file holds this build's path;
# - the installed symbol check passes for the installed plug-in and runner.
# Arguments: BUILD_DIR STAGE LIBDIR BINDIR VERSION [EMULATOR]
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${STAGE}")
foreach(component plugin tools)
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${STAGE}" --strip
                          --component ${component}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install of ${component} failed: ${err}")
  endif()
endforeach()

file(GLOB_RECURSE installed RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT installed)
set(required ${BINDIR}/unit-sim ${BINDIR}/zel-host ${LIBDIR}/zel/zel.so ${LIBDIR}/zel/zel-host-page.so
    ${LIBDIR}/zel/zel-host-history.so
    share/doc/zel-plugin/copyright share/doc/zel-tools/copyright
    share/doc/zel-tools/zel-host.md share/doc/zel-tools/unit-sim.md
    share/zel/examples/README.md share/zel/examples/zel.ini share/zel/examples/zel.yaml
    share/zel/examples/settings-mode1.json share/zel/examples/settings-mode5.json
    share/zel/service/zel-host.service share/zel/service/host-config.json share/zel/symbol-check.sh)
foreach(file ${required})
  if(NOT file IN_LIST installed)
    message(FATAL_ERROR "not installed: ${file}\ninstalled: ${installed}")
  endif()
endforeach()
foreach(file ${installed})
  if(file MATCHES "^(bin|lib)/" AND NOT file IN_LIST required)
    message(FATAL_ERROR "installed, but not part of the install set: ${file}")
  endif()
  file(STRINGS "${STAGE}/${file}" build_path REGEX "${BUILD_DIR}")
  if(build_path)
    message(FATAL_ERROR "${file} holds this build's path: ${build_path}")
  endif()
endforeach()

# run(OUT command...): standard output into OUT, standard error into OUT_err.
function(run out)
  execute_process(COMMAND ${EMULATOR} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err
                  WORKING_DIRECTORY "${STAGE}" TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit ${rc}\n${text}${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
  set(${out}_err "${err}" PARENT_SCOPE)
endfunction()

# The ident as strings(1) sees it, and as zel-host reads it.
set(plugin "${STAGE}/${LIBDIR}/zel/zel.so")
file(STRINGS "${plugin}" ident REGEX "^zel\\.so ")
list(LENGTH ident count)
if(NOT count EQUAL 1 OR NOT ident MATCHES "^zel\\.so ${VERSION} commit ([^ ]+) host-api [0-9a-f]+$")
  message(FATAL_ERROR "ident strings in zel.so: ${ident}")
endif()
set(commit "${CMAKE_MATCH_1}")
run(version "${STAGE}/${BINDIR}/zel-host" --version)
string(REGEX REPLACE " host-api [0-9a-f]+" "" runner_ident "${ident}")
string(REPLACE "zel.so " "zel-host " runner_ident "${runner_ident}")
if(NOT version MATCHES "^${runner_ident} host-api [0-9a-f]+\n${ident} \\(${plugin}\\)\n$")
  message(FATAL_ERROR "zel-host --version of the installed set:\n${version}")
endif()
run(sim_version "${STAGE}/${BINDIR}/unit-sim" --version)
if(NOT sim_version STREQUAL "unit-sim ${VERSION} commit ${commit}\n")
  message(FATAL_ERROR "unit-sim --version: ${sim_version}")
endif()
run(version "${STAGE}/${BINDIR}/zel-host" --version --plugin "${BUILD_DIR}/zel.so")
if(NOT version MATCHES "\\(${BUILD_DIR}/zel\\.so\\)\n$")
  message(FATAL_ERROR "--plugin does not win over the installed plug-in:\n${version}")
endif()

# A few rounds against the installed unit-sim, started by the installed zel-host.
run(rounds "${STAGE}/${BINDIR}/zel-host" --simulate --rounds 2 --interval 0.05)
if(NOT rounds_err MATCHES "unit 1 round 2 ok")
  message(FATAL_ERROR "zel-host --simulate did not complete its rounds:\n${rounds_err}")
endif()

# The installed zel-host finds its page's module beside zel.so and serves the page.
run(page "${STAGE}/${BINDIR}/zel-host" --simulate --rounds 2 --interval 0.05 --http 127.0.0.1:0)
if(NOT page_err MATCHES "page at http://127\\.0\\.0\\.1:[0-9]+" OR NOT page_err MATCHES "unit 1 round 2 ok")
  message(FATAL_ERROR "the installed zel-host did not serve its page:\n${page_err}")
endif()

execute_process(COMMAND "${STAGE}/share/zel/symbol-check.sh" "${plugin}" "${STAGE}/${BINDIR}/zel-host"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "symbol check of the installed set: exit ${rc}\n${err}")
endif()
