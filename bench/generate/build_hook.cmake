# Lets run.sh build this benchmark on its own: injected with CMAKE_PROJECT_INCLUDE, it adds this
# folder once the top-level list has defined the libraries.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL add_subdirectory
               ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/bench-generate)
