# The features are functions over the record, the tables and the maps: no source of
# signals/, alarms/, config/ or control/ may include the device class. Fails naming each
# file that does.
file(GLOB_RECURSE sources
  ${SOURCE_DIR}/signals/*.h ${SOURCE_DIR}/signals/*.cpp
  ${SOURCE_DIR}/alarms/*.h ${SOURCE_DIR}/alarms/*.cpp
  ${SOURCE_DIR}/config/*.h ${SOURCE_DIR}/config/*.cpp
  ${SOURCE_DIR}/control/*.h ${SOURCE_DIR}/control/*.cpp)
if(NOT sources)
  message(FATAL_ERROR "no feature sources under ${SOURCE_DIR}")
endif()
set(offenders "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]device/(zel|UniDataDevice)\\.h[\">]")
  if(lines)
    list(APPEND offenders ${source})
  endif()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "these feature files include the device class:\n  ${text}")
endif()
