// Saying a layout's words to one element: the element is made current for the word, as a
// style method's element is.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "dezize_riv/toolkit.h"
#include "platform_appkit/model_fixture.h"

namespace dezize_riv_test {

class WordsTest : public platform::appkit::ModelTest {
protected:
    std::shared_ptr<DR::Layout> layout = std::make_shared<DR::Layout>();

    // Says the word with the arguments while the element is current.
    template <class... A>
    DR::Value say_to(const DR::Value& element, std::string_view word, A&&... args) {
        DR::Value result;
        layout->context(element, [&] { result = layout->say(word, std::forward<A>(args)...); });
        return result;
    }
    // The same with an argument list.
    DR::Value call_to(const DR::Value& element, std::string_view word, const DR::Args& args) {
        DR::Value result;
        layout->context(element, [&] { result = layout->call(word, args); });
        return result;
    }
};

}  // namespace dezize_riv_test
