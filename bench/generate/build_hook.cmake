# Lets run.sh build this benchmark on its own: injected with CMAKE_PROJECT_INCLUDE, it defines
# the program once the top-level list has defined the libraries.
set(VORLA_GENERATE_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})
function(vorla_add_generate_bench)
  add_executable(generate_bench ${VORLA_GENERATE_BENCH_DIR}/generate_bench.cpp)
  target_link_libraries(generate_bench PRIVATE vorla_generate)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorla_add_generate_bench)
