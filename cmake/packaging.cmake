# Install set beyond the targets, and the Debian packages (cpack -G DEB in a build folder).
#   zel-plugin  zel.so, the example map and settings files, their README, the symbol check
#   zel-tools   zel-host, unit-sim, their READMEs, the example systemd unit
# Tests, benchmarks and fuzzers install nothing.
set(ZEL_PLUGIN_PACKAGE zel-plugin)
set(ZEL_TOOLS_PACKAGE zel-tools)
set(ZEL_PACKAGE_MAINTAINER "the zel authors <zel@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

# Debian wants the licence as /usr/share/doc/<package>/copyright.
set(ZEL_COPYRIGHT ${CMAKE_CURRENT_BINARY_DIR}/copyright)
# The licence text below the first two lines, each line indented, empty lines as " .".
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE license_lines)
list(SUBLIST license_lines 2 -1 license_lines)
set(ZEL_LICENSE_DEB "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    string(APPEND ZEL_LICENSE_DEB " .\n")
  else()
    string(APPEND ZEL_LICENSE_DEB " ${line}\n")
  endif()
endforeach()
file(WRITE ${ZEL_COPYRIGHT}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: zel
Source: the zel source tree

Files: *
Copyright: 2026 the zel authors
License: MIT
${ZEL_LICENSE_DEB}")

install(FILES ${ZEL_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZEL_PLUGIN_PACKAGE} COMPONENT plugin)
install(FILES CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${ZEL_PLUGIN_PACKAGE} COMPONENT plugin)
# Beside the plug-in, for whoever checks it against a host binary or a target image.
install(PROGRAMS tools/symbol-check.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/zel COMPONENT plugin)
if(ZEL_BUILD_TOOLS)
  set(tools_doc ${CMAKE_INSTALL_DATADIR}/doc/${ZEL_TOOLS_PACKAGE})
  install(FILES ${ZEL_COPYRIGHT} DESTINATION ${tools_doc} COMPONENT tools)
  install(FILES tools/zel-host/README.md DESTINATION ${tools_doc} RENAME zel-host.md COMPONENT tools)
  install(FILES tools/unit-sim/README.md DESTINATION ${tools_doc} RENAME unit-sim.md COMPONENT tools)
  install(FILES tools/zel-host/service/zel-host.service tools/zel-host/service/host-config.json
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zel/service COMPONENT tools)
endif()

set(CPACK_PACKAGE_NAME zel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the zel authors")
# Each package's description starts with its own summary line; no common one before it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL plugin)
if(ZEL_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Depends from the binaries' needed libraries (dpkg-shlibdeps); the tools need the plug-in
# of the same version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME ${ZEL_PLUGIN_PACKAGE})
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZEL_TOOLS_PACKAGE})
# The target's architecture, not the build machine's, for a cross build.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH -t ${CMAKE_LIBRARY_ARCHITECTURE}
                  OUTPUT_VARIABLE ZEL_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(ZEL_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ZEL_DEB_ARCH})
  endif()
endif()

set(CPACK_COMPONENT_PLUGIN_DISPLAY_NAME "zel.so plug-in")
set(CPACK_COMPONENT_PLUGIN_DESCRIPTION
"cooling-unit driver plug-in for the monitoring unit's host
zel.so drives refrigerant-pump and compressor cooling units over Modbus RTU:
poll rounds into the unit's record, a JSON snapshot of its signals, alarm and
threshold reports, control commands. The host application loads it; it exports
get_providers only. With example alarm-signal map and device settings files.")
set(CPACK_COMPONENT_TOOLS_DISPLAY_NAME "zel-host and unit-sim")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"runner and simulated unit for the zel.so plug-in
zel-host loads zel.so the way the host application does and drives its units
over serial lines; unit-sim simulates a cooling unit (Modbus RTU slave on
libmodbus) on a pseudo-terminal or a serial port. With an example systemd unit.")
set(CPACK_COMPONENT_TOOLS_DEPENDS plugin)

include(CPack)
