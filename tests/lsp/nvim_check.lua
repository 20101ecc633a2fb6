-- Headless neovim as the language server's editor: opens a package file with
-- a type error, waits for the pushed diagnostic, mends the error and waits
-- for it to clear, asks for a hover, then
-- stops the server and expects it to end with status 0. Neovim escapes `/`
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

  client.stop()
  if not vim.wait(10000, function() return exit_code ~= nil end, 20) then return fail("the server did not stop") end
  if exit_code ~= 0 then return fail("the server ended with status " .. tostring(exit_code)) end
  vim.cmd("qall!")
end)
if not ok then fail(tostring(err)) end
