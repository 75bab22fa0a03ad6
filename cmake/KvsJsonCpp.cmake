# JsonCpp::JsonCpp for kvsh and the snapshot module. Debian has no jsoncpp for MinGW: a Windows
# build compiles its Debian source package instead (scripts/windows-deps.sh fetches it and
# passes its folder as KVS_JSONCPP_SOURCE_DIR).
if(WIN32)
  set(KVS_JSONCPP_SOURCE_DIR "" CACHE PATH "jsoncpp's source folder (Windows builds)")
  if(NOT EXISTS "${KVS_JSONCPP_SOURCE_DIR}/src/lib_json/json_value.cpp")
    message(FATAL_ERROR "set KVS_JSONCPP_SOURCE_DIR to jsoncpp's sources (scripts/windows-deps.sh)")
  endif()
  add_library(kvs_jsoncpp STATIC
    ${KVS_JSONCPP_SOURCE_DIR}/src/lib_json/json_reader.cpp
    ${KVS_JSONCPP_SOURCE_DIR}/src/lib_json/json_value.cpp
    ${KVS_JSONCPP_SOURCE_DIR}/src/lib_json/json_writer.cpp)
  target_include_directories(kvs_jsoncpp SYSTEM PUBLIC ${KVS_JSONCPP_SOURCE_DIR}/include)
  target_compile_options(kvs_jsoncpp PRIVATE -w)
  add_library(JsonCpp::JsonCpp ALIAS kvs_jsoncpp)
else()
  find_package(jsoncpp REQUIRED)
endif()
