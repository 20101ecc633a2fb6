-- Headless neovim as the language server's editor: opens a package file with
-- a type error, waits for the pushed diagnostic, mends the error and waits
-- for it to clear, asks for a hover, goes to a definition, lists references,
-- applies a rename, completes after `.`, shows a signature and applies a
-- quick fix, then stops the server and expects it to end with status 0. Neovim escapes `/`
-- in JSON strings and cancels a request it stops waiting for, so both reach
-- the server as an editor really sends them. Run by check_nvim.py, which
-- passes the executable and the package in QUARN and QUARN_PKG.
local quarn = os.getenv("QUARN")
local pkg = os.getenv("QUARN_PKG")

local function fail(message)
  io.stderr:write("nvim check: " .. message .. "\n")
  vim.cmd("cquit 1")
end

local ok, err = pcall(function()
  local exit_code
  local client_id = vim.lsp.start_client({
    name = "quarn",
    cmd = { quarn, "lsp", "--root", pkg },
    root_dir = pkg,
    on_exit = function(code) exit_code = code end,
  })
  if not client_id then return fail("the client did not start") end

  vim.cmd("edit " .. pkg .. "/main.qrn")
  local buf = vim.api.nvim_get_current_buf()
  vim.lsp.buf_attach_client(buf, client_id)

  local got = vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 20)
  if not got then return fail("no diagnostics arrived") end
  local d = vim.diagnostic.get(buf)[1]
  if d.lnum ~= 1 or d.source ~= "quarn" or not d.message:find("expected `string`", 1, true) then
    return fail("unexpected diagnostic: " .. vim.inspect(d))
  end

  -- Mend the error: the change is sent in full and the diagnostic clears.
  vim.api.nvim_buf_set_lines(buf, 1, 2, false, { "let s = \"{count}\"" })
  if not vim.wait(10000, function() return #vim.diagnostic.get(buf) == 0 end, 20) then
    return fail("the diagnostic did not clear: " .. vim.inspect(vim.diagnostic.get(buf)))
  end

  local client = vim.lsp.get_client_by_id(client_id)
  local params = { textDocument = { uri = vim.uri_from_bufnr(buf) }, position = { line = 0, character = 4 } }
  local reply = client.request_sync("textDocument/hover", params, 10000, buf)
  if not reply or reply.err then return fail("hover failed: " .. vim.inspect(reply)) end
  local value = reply.result and reply.result.contents and reply.result.contents.value
  if value ~= "```quarn\ncount: int\n```" then return fail("unexpected hover: " .. vim.inspect(reply.result)) end

  -- A request given up at once is cancelled; the server must stay in step.
  client.request_sync("textDocument/hover", params, 0, buf)
  reply = client.request_sync("textDocument/hover", params, 10000, buf)
  if not reply or not reply.result then return fail("no hover after a cancelled request") end

  local uri = vim.uri_from_bufnr(buf)
  local function request(method, extra)
    local p = vim.tbl_extend("force", { textDocument = { uri = uri } }, extra or {})
    local r = client.request_sync(method, p, 10000, buf)
    if not r or r.err then error(method .. " failed: " .. vim.inspect(r)) end
    return r.result
  end
  local function lines() return vim.api.nvim_buf_get_lines(buf, 0, -1, false) end

  local def = request("textDocument/definition", { position = { line = 1, character = 10 } })
  if not def or def.uri ~= uri or def.range.start.line ~= 0 or def.range.start.character ~= 4 then
    return fail("unexpected definition: " .. vim.inspect(def))
  end
  local refs = request("textDocument/references",
    { position = { line = 0, character = 4 }, context = { includeDeclaration = true } })
  if #refs ~= 2 or refs[2].range.start.line ~= 1 then return fail("unexpected references: " .. vim.inspect(refs)) end

  local edit = request("textDocument/rename", { position = { line = 0, character = 4 }, newName = "total" })
  if not edit then return fail("no rename edit") end
  vim.lsp.util.apply_workspace_edit(edit, "utf-16")
  if table.concat(lines(), "\n") ~= "let total = 1\nlet s = \"{total}\"" then
    return fail("unexpected text after the rename: " .. vim.inspect(lines()))
  end

  -- Waits until the diagnostics of the text just set have arrived, so that
  -- the server has the text before the next request.
  local function settle(needle)
    local found = vim.wait(10000, function()
      for _, d in ipairs(vim.diagnostic.get(buf)) do
        if d.message:find(needle, 1, true) then return true end
      end
      return false
    end, 20)
    if not found then error("no diagnostic with " .. needle .. ": " .. vim.inspect(vim.diagnostic.get(buf))) end
  end

  vim.api.nvim_buf_set_lines(buf, 0, -1, false, { "let xs = [1, 2]", "xs." })
  settle("member name")
  local items = request("textDocument/completion", { position = { line = 1, character = 3 } })
  local labels = {}
  for _, item in ipairs(items) do labels[item.label] = item.kind end
  if labels.push ~= 2 or labels.length ~= 10 then return fail("unexpected completion: " .. vim.inspect(items)) end
  vim.api.nvim_buf_set_lines(buf, 0, -1, false, { "let xs = [1, 2]", "xs.length", "Math.max(1.0, " })
  settle("expected `)`")
  local help = request("textDocument/signatureHelp", { position = { line = 2, character = 14 } })
  if not help or help.signatures[1].label ~= "Math.max(a: float, b: float) -> float" or help.activeParameter ~= 1 then
    return fail("unexpected signature help: " .. vim.inspect(help))
  end

  vim.api.nvim_buf_set_lines(buf, 0, -1, false, { "let count = 1", "print(\"{cont}\")" })
  settle("did you mean")
  local actions = request("textDocument/codeAction", {
    range = { start = { line = 1, character = 8 }, ["end"] = { line = 1, character = 12 } },
    context = { diagnostics = {} },
  })
  if #actions ~= 1 or actions[1].title ~= "Replace with `count`" then
    return fail("unexpected code actions: " .. vim.inspect(actions))
  end
  vim.lsp.util.apply_workspace_edit(actions[1].edit, "utf-16")
  if lines()[2] ~= "print(\"{count}\")" then return fail("the quick fix was not applied: " .. vim.inspect(lines())) end

  client.stop()
  if not vim.wait(10000, function() return exit_code ~= nil end, 20) then return fail("the server did not stop") end
  if exit_code ~= 0 then return fail("the server ended with status " .. tostring(exit_code)) end
  vim.cmd("qall!")
end)
if not ok then fail(tostring(err)) end
