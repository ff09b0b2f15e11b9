#include "brindle/ai/classification_prompt.hpp"

namespace brindle::ai {

// One paragraph; the six words are those of the classification schema's enumeration.
const std::string_view kClassificationPrompt =
    "Ты анализируешь транскрипт делового звонка на русском языке. Реплики собраны из "
    "двух дорожек: «me» — пользователь, «them-N» — собеседник или собеседники на "
    "другой дорожке; несколько человек на той дорожке на этом этапе не различаются. "
    "Определи тип звонка, call_type: sale — продажа; standup — "
    "планёрка/статус-встреча; interview — собеседование при найме; consult — "
    "консультация; english_lesson — урок иностранного языка: один участник обучает "
    "другого, они проходят упражнения и исправляют речь; not_a_call — не деловой "
    "разговор (музыка, радио, тишина, посторонний шум). Также определи language — "
    "основной язык разговора, и summary — краткое резюме в 2-3 предложениях. Отвечай "
    "строго в формате JSON по заданной схеме, без пояснений вне JSON.";

}  // namespace brindle::ai
