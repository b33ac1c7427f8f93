# Every target of the project gets the same warnings through this interface library.
add_library(zelto_options INTERFACE)
target_compile_options(zelto_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-align -Wnull-dereference -Wimplicit-fallthrough -Wformat=2)
if(ZELTO_WERROR)
  target_compile_options(zelto_options INTERFACE -Werror)
endif()
if(ZELTO_SANITIZE)
  target_compile_options(zelto_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(zelto_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(zelto_options INTERFACE ${PROJECT_SOURCE_DIR})
