# libinstaide.so, the install-support library: exports TestUserAdministrator only; the static
# libraries inside stay private to it.
add_library(instaide SHARED ${CMAKE_CURRENT_LIST_DIR}/instaide.cpp)
target_link_libraries(instaide PRIVATE vorlix_platform vorlix_platform_ui)
target_include_directories(instaide PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(instaide PROPERTIES CXX_VISIBILITY_PRESET hidden)
target_link_options(instaide PRIVATE -Wl,--exclude-libs,ALL)
vorlix_warnings(instaide)
