-- Graph search: breadth-first searches with a set of the nodes visited (a
-- table of keys) and a queue walked by position, over a grid of open and
-- blocked cells (int nodes, each node's neighbours built as a table) and
-- over a graph of named places (string nodes, their neighbours in a table).

local W = 160
local H = 160
local SEARCHES = 36
local PLACES = 6000
local TRIPS = 160

-- The cells, row by row, with a blocked border, so that every neighbour of
-- an open cell lies inside the grid. Cell ids count from 0.
local OPEN = {}
for id = 0, W * H - 1 do
    local x = id % W
    local y = id // W
    OPEN[id] = x > 0 and y > 0 and x < W - 1 and y < H - 1 and (x * 7 + y * 13) % 11 ~= 0 and (x * y) % 17 ~= 3
end

-- The number of open cells reached from `start`, and the sum of their
-- distances from it.
local function search(start)
    local visited = {[start] = true}
    local count = 1
    local queue = {start}
    local dist = {0}
    local head = 1
    local total = 0
    while head <= #queue do
        local node = queue[head]
        local d = dist[head]
        head = head + 1
        total = total + d
        for _, next in ipairs({node - W, node - 1, node + 1, node + W}) do
            if OPEN[next] and not visited[next] then
                visited[next] = true
                count = count + 1
                queue[#queue + 1] = next
                dist[#dist + 1] = d + 1
            end
        end
    end
    return {count, total}
end

-- Each place leads to three others, picked by a fixed rule.
local function roads()
    local out = {}
    for i = 0, PLACES - 1 do
        out["place" .. i] = {"place" .. (i * 7 + 1) % PLACES, "place" .. (i * 13 + 5) % PLACES, "place" .. (i + 1) % PLACES}
    end
    return out
end

-- How many steps from `from` to `to`, or -1 when it cannot be reached.
local function steps(map, from, to)
    local seen = {[from] = true}
    local queue = {from}
    local dist = {0}
    local head = 1
    while head <= #queue do
        local place = queue[head]
        local d = dist[head]
        head = head + 1
        if place == to then
            return d
        end
        for _, next in ipairs(map[place] or {}) do
            if not seen[next] then
                seen[next] = true
                queue[#queue + 1] = next
                dist[#dist + 1] = d + 1
            end
        end
    end
    return -1
end

local reached = 0
local sum = 0
for s = 0, SEARCHES - 1 do
    local start = (W // 2 + s % 12) * W + W // 2 + s * 3
    if OPEN[start] then
        local found = search(start)
        reached = reached + found[1]
        sum = (sum + found[2]) % 1000000007
    end
end
local map = roads()
local trips = 0
for t = 0, TRIPS - 1 do
    trips = trips + steps(map, "place" .. t * 37, "place" .. (t * 1009 + 4001) % PLACES)
end
print(string.format("reached = %d, sum = %d, trips = %d", reached, sum, trips))
