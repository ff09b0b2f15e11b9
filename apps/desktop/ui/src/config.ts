// Build-time values, defined by the web build from the same CMake definition the native side uses.
declare const __BRINDLE_DEFAULT_SERVER_URL__: string;
declare const __BRINDLE_DEFAULT_OPENAI_BASE_URL__: string;

// The account server's default address: the one the native side gives server_url when unset.
export const DEFAULT_SERVER_URL: string = __BRINDLE_DEFAULT_SERVER_URL__;
// Shown as the placeholder of the OpenAI base address.
export const DEFAULT_OPENAI_BASE_URL: string = __BRINDLE_DEFAULT_OPENAI_BASE_URL__;
