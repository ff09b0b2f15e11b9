# The two service addresses the application uses when the user has set none. One definition each,
# so the native side and the web interface (which shows them) cannot differ.
set(BRINDLE_DEFAULT_OPENAI_BASE_URL "https://api.openai.com/v1" CACHE STRING
    "OpenAI-compatible API base URL used when none is set (path /v1, no trailing slash)")
set(BRINDLE_DEFAULT_SERVER_URL "https://api.brindle.app" CACHE STRING
    "Account server base URL used when none is set (HTTPS host only, no path, no trailing slash)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/endpoints.hpp.in
               ${CMAKE_BINARY_DIR}/generated/brindle/endpoints.hpp @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
