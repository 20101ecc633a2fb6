-- Text normalisation: words lower-cased and stripped of punctuation scalar
-- by scalar (ASCII and Latin-1 letters), then counted.

local LINES = 60000

local WORDS = {
    "The", "QUICK", "brown", "Fox,", "jumps", "over", "the", "Lazy", "dog.", "Élan",
    "CAFÉ", "naïve", "Zürich", "Øresund", "(quoted)", "\"Hello\"", "World!", "it's", "ÀÉÎÕÜ", "x86-64",
    "Data;", "STREAM", "Façade", "über", "São", "Paulo", "MÜNCHEN", "année", "Ça", "va?",
}

local function lower_letter(cp)
    if cp >= 65 and cp <= 90 then
        return cp + 32
    elseif cp >= 192 and cp <= 222 and cp ~= 215 then
        return cp + 32
    else
        return cp
    end
end

local function is_word_scalar(cp)
    return (cp >= 97 and cp <= 122) or (cp >= 48 and cp <= 57) or (cp >= 223 and cp <= 255 and cp ~= 247)
end

local function normalize(word)
    local out = {}
    for _, c in utf8.codes(word) do
        local cp = lower_letter(c)
        if is_word_scalar(cp) then
            out[#out + 1] = utf8.char(cp)
        end
    end
    return table.concat(out)
end

local function split(s, sep)
    local out = {}
    local start = 1
    while true do
        local i = string.find(s, sep, start, true)
        if not i then
            out[#out + 1] = string.sub(s, start)
            return out
        end
        out[#out + 1] = string.sub(s, start, i - 1)
        start = i + #sep
    end
end

local n = #WORDS
local counts = {}
local distinct = 0
local scalars = 0
for i = 0, LINES - 1 do
    local line = WORDS[i % n + 1] .. " " .. WORDS[(i * 7 + 3) % n + 1] .. " " .. WORDS[(i * 13 + 5) % n + 1] ..
        " " .. WORDS[(i // 3) % n + 1]
    for _, word in ipairs(split(line, " ")) do
        local w = normalize(word)
        if w ~= "" then
            scalars = scalars + utf8.len(w)
            local c = counts[w]
            if c == nil then
                distinct = distinct + 1
                c = 0
            end
            counts[w] = c + 1
        end
    end
end
print("distinct = " .. distinct .. ", scalars = " .. scalars)
print("the = " .. (counts["the"] or 0) .. ", café = " .. (counts["café"] or 0) .. ", zürich = " ..
    (counts["zürich"] or 0) .. ", àéîõü = " .. (counts["àéîõü"] or 0))
