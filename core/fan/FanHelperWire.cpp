#include "core/fan/FanHelperWire.hpp"

#include <cmath>

namespace welmo::fanwire {

namespace {

const char* methodName(Method m) {
    switch (m) {
    case Method::status:
        return "status";
    case Method::setFan:
        return "setFan";
    case Method::resetAll:
        return "resetAll";
    case Method::heartbeat:
        return "heartbeat";
    }
    return "";
}

std::optional<Method> methodNamed(const std::string& name) {
    for (Method m : {Method::status, Method::setFan, Method::resetAll, Method::heartbeat}) {
        if (name == methodName(m)) {
            return m;
        }
    }
    return std::nullopt;
}

std::optional<std::string> writeObject(const json::Value& v) {
    try {
        return json::write(v);
    } catch (const json::EncodeError&) {
        return std::nullopt;
    }
}

template <class T, class Read> std::optional<T> readObject(std::string_view text, Read read) {
    auto v = json::parse(text);
    if (!v || !v->is_object()) {
        return std::nullopt;
    }
    try {
        return read(*v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> encode(const Request& r) {
    json::Value v = json::Value::object();
    json::put(v, "method", std::string(methodName(r.method)));
    if (r.method != Method::heartbeat) {
        json::put(v, "id", r.id);
    }
    if (r.method == Method::setFan) {
        json::put(v, "fan", r.fan);
        json::put(v, "mode", r.mode);
        json::put(v, "rpm", r.rpm);
    }
    return writeObject(v);
}

std::optional<std::string> encode(const Reply& r) {
    json::Value v = json::Value::object();
    json::put(v, "id", r.id);
    json::put(v, "status", r.status);
    json::put(v, "ok", r.ok);
    json::put(v, "message", r.message);
    return writeObject(v);
}

std::optional<Request> decodeRequest(std::string_view text) {
    return readObject<Request>(text, [](const json::Value& v) -> std::optional<Request> {
        auto method = methodNamed(json::required<std::string>(v, "method"));
        if (!method) {
            return std::nullopt;
        }
        Request r;
        r.method = *method;
        if (r.method != Method::heartbeat) {
            r.id = json::required<int64_t>(v, "id");
        }
        if (r.method == Method::setFan) {
            r.fan = json::required<int64_t>(v, "fan");
            r.mode = json::required<std::string>(v, "mode");
            r.rpm = json::required<double>(v, "rpm");
        }
        return r;
    });
}

std::optional<Reply> decodeReply(std::string_view text) {
    return readObject<Reply>(text, [](const json::Value& v) -> std::optional<Reply> {
        Reply r;
        r.id = json::required<int64_t>(v, "id");
        r.status = json::optional<std::string>(v, "status");
        r.ok = json::optional<bool>(v, "ok");
        r.message = json::optional<std::string>(v, "message");
        return r;
    });
}

std::string frame(std::string_view text) {
    auto n = uint32_t(text.size());
    std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    out.append(text);
    return out;
}

bool FrameReader::add(std::string_view bytes) {
    if (broken_) {
        return false;
    }
    buffer_.append(bytes);
    // The announced length is judged at once, so a huge one is refused before its bytes pile up.
    return !announced().has_value() || !broken_;
}

std::optional<uint32_t> FrameReader::announced() {
    if (buffer_.size() - offset_ < 4) {
        return std::nullopt;
    }
    auto b = reinterpret_cast<const uint8_t*>(buffer_.data() + offset_);
    uint32_t n = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    if (n > maxFrame) {
        broken_ = true;
    }
    return n;
}

std::optional<std::string> FrameReader::next() {
    if (broken_) {
        return std::nullopt;
    }
    auto n = announced();
    if (!n || broken_ || buffer_.size() - offset_ - 4 < *n) {
        return std::nullopt;
    }
    std::string text = buffer_.substr(offset_ + 4, *n);
    offset_ += 4 + *n;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ > maxFrame) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    return text;
}

} // namespace welmo::fanwire
