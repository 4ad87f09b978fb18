// The page's only road to the core: commands through the bridge's invoke, and
// events through its listen, each handler isolated from the others. Also the
// shapes of what crosses: every event payload and command result the page
// reads. The page still reads them defensively (isNumber, asText, ...): a
// payload is data from outside, and a malformed one must cost one handler at
// most, never the page.

// ---- event payloads -----------------------------------------------------------

/**
 * An exchange (market-maker) code and its size at one level; an empty code is
 * a level-1 quote without a venue.
 * @typedef {[string, number]} ExchangePair
 */

/**
 * One price level of one side of the book.
 * @typedef {object} DepthLevel
 * @property {number} price
 * @property {number} total_size
 * @property {ExchangePair[]} exchanges
 */

/**
 * "depth-update": the book cut to the display depth, top of book and the
 * order-flow statistics, at most ten times a second.
 * @typedef {object} DepthUpdate
 * @property {DepthLevel[]} bids  best first
 * @property {DepthLevel[]} asks  best first
 * @property {number | null} spread
 * @property {number | null} best_bid
 * @property {number | null} best_ask
 * @property {number} update_count
 * @property {number} pressure  bid size over ask size near the top; 1 for a balanced book
 * @property {number | null} pressure_z  z-score of the pressure; null until there is a history
 * @property {number} cum100  cumulative imbalance over the last 100, 20 and 5 updates
 * @property {number} cum20
 * @property {number} cum5
 * @property {number} upticks  best-bid moves up and down
 * @property {number} downticks
 * @property {number} total_volume  0 while unknown
 * @property {number} vwap  0 while unknown
 */

/**
 * "trade-update": one print of the tape.
 * @typedef {object} TradeUpdate
 * @property {string} time
 * @property {number} price
 * @property {number} size
 * @property {string} exchange
 */

/**
 * "tape-reset": the tape as it stood where a replay moved to, oldest first;
 * it replaces the tape the page shows.
 * @typedef {object} TapeReset
 * @property {TradeUpdate[]} trades
 */

/**
 * "company-info", and the start-up state's company.
 * @typedef {object} CompanyInfo
 * @property {string} long_name
 * @property {string} industry
 * @property {string} category
 */

/**
 * "connection-status": a feed session came up or ended.
 * @typedef {object} ConnectionStatus
 * @property {boolean} connected
 * @property {string | null} symbol
 * @property {number} ibkr_rows
 * @property {string | null} protocol  "quic", "ws", "quic-tunnel", "direct"; null when disconnected
 *   (the protocol tried when a start failed)
 * @property {FeedReason | null} [failure]  why a start failed; null otherwise
 */

/**
 * Why a feed is not delivering: a kind, what was tried (an address, a URL
 * without its query, a file's name) and what happened in the layer's words.
 * @typedef {object} FeedReason
 * @property {'refused' | 'unreachable' | 'timed_out' | 'tls' | 'auth_refused' | 'gateway_error' | 'lost' |
 *   'notice' | 'bad_setting' | 'other'} kind
 * @property {string} target
 * @property {string} text
 * @property {number} code  the source's own error number (a TWS error), else 0
 */

/**
 * "luld-update": the limit-up / limit-down band.
 * @typedef {object} LuldUpdate
 * @property {string} symbol
 * @property {number} limit_up
 * @property {number} limit_down
 * @property {string | null} indicator
 */

/**
 * "luld-connection-status".
 * @typedef {object} LuldConnectionStatus
 * @property {boolean} connected
 */

/**
 * "feed-health": the running session's figures, once a second, and once more
 * with `final` true when it stops. Rates are per second, rounded.
 * @typedef {object} FeedHealth
 * @property {string} protocol
 * @property {'connecting' | 'up' | 'reconnecting' | 'stale' | 'failed'} link  stale: up, but the source says no data comes
 * @property {number} messages_per_sec
 * @property {number} depth_messages_per_sec
 * @property {number} applied_per_sec
 * @property {number} depth_applied_per_sec
 * @property {number} messages
 * @property {number} applied
 * @property {number} gaps
 * @property {number} missed
 * @property {number} undecodable
 * @property {number} reconnects
 * @property {number} datagrams_dropped
 * @property {number} idle_ms  since the last message of any kind
 * @property {boolean} final
 * @property {FeedReason | null} [reason]  the last attempt's fault, or a notice; null while all is well
 */

/**
 * "market-state": what a gateway session's source says of the market's
 * state; null where it said nothing. A relay session sends none.
 * @typedef {object} MarketState
 * @property {boolean | null} halted
 * @property {'regulatory' | 'volatility' | null} halt_kind
 * @property {number | null} shortable  TWS's shortable level (above 2.5 easy, above 1.5 hard, else none)
 * @property {boolean} short_restricted  no shares to borrow: shorting is restricted
 * @property {number | null} auction_volume
 * @property {number | null} auction_price  the indicative price
 * @property {number | null} auction_imbalance  unpaired shares: positive to buy, negative to sell
 * @property {number | null} regulatory_imbalance
 */

/**
 * "settings-changed": the display settings the core holds, whenever a
 * command changes one (never a connection setting or the key).
 * @typedef {object} DisplaySettings
 * @property {number} depth
 * @property {number} zoom  percent
 * @property {boolean} liquidity_columns
 * @property {LiquidityWindow} liquidity_window
 * @property {PriceGrouping} price_grouping
 */

/**
 * The ladder's price step: exact levels or buckets of that many dollars.
 * @typedef {'exact' | '0.01' | '0.05' | '0.10' | '0.25' | '0.50' | '1.00'} PriceGrouping
 */

/**
 * The window the liquidity figures are counted over.
 * @typedef {'10s' | '60s' | 'session'} LiquidityWindow
 */

/**
 * What one market maker of a level did over the window, in shares.
 * @typedef {object} LiquidityRow
 * @property {string} mm  the exchange code of the level's sub-row
 * @property {number} added
 * @property {number} filled  removed and matched to a trade at that price and venue
 * @property {number} pulled  removed without one
 */

/**
 * The liquidity of one price level.
 * @typedef {object} LiquidityLevel
 * @property {number} price
 * @property {number} traded  sold into the bid (bid side) or bought at the ask (ask side) at this price
 * @property {LiquidityRow[]} rows  one per sub-row of the level, in the same order
 */

/**
 * "liquidity-update": sent right after each "depth-update" while the
 * liquidity columns are shown; its levels are that update's, in its order.
 * @typedef {object} LiquidityUpdate
 * @property {LiquidityWindow} window
 * @property {LiquidityLevel[]} bids
 * @property {LiquidityLevel[]} asks
 * @property {number} off_venue  traded volume that filled no row
 * @property {number} [print_volume]  the session's print volume
 * @property {number} [venue_volume]  of it, the volume on venues the book has shown rows of
 */

/**
 * "recording-status": when a recording starts or stops, and once a second
 * while one runs. `file` is the file's name alone; empty with no recording.
 * @typedef {object} RecordingStatus
 * @property {boolean} recording
 * @property {string} file
 * @property {number} records  kept so far
 * @property {number} lost  could not be kept (the disk fell behind, or writing failed)
 * @property {string | null} error
 */

/**
 * "replay-status": where a replay stands. Positions in ms of the recording;
 * wall_start_ms is the Unix time of its start; speed_percent 0 is as fast as
 * possible.
 * @typedef {object} ReplayStatus
 * @property {number} position_ms
 * @property {number} duration_ms
 * @property {number} wall_start_ms
 * @property {number} speed_percent
 * @property {boolean} paused
 * @property {boolean} ended
 */

/**
 * One alert rule's firing (the "alert" event).
 * @typedef {{ rule_id: string, symbol: string, text: string, time: string, time_ms: number, replay: boolean,
 *   values: Record<string, number> }} AlertFired
 */

/**
 * One recording of the recordings folder, as "list_recordings" gives it.
 * @typedef {object} RecordingFile
 * @property {string} file  the bare file name
 * @property {number} bytes
 * @property {number} modified_ms  Unix time
 */

/**
 * Every event the page listens to, by name, with its payload. "depth-status"
 * is a bare text: empty when the depth is no longer limited.
 * @typedef {{
 *   'depth-update': DepthUpdate,
 *   'connection-status': ConnectionStatus,
 *   'company-info': CompanyInfo,
 *   'trade-update': TradeUpdate,
 *   'alert': AlertFired,
 *   'tape-reset': TapeReset,
 *   'luld-connection-status': LuldConnectionStatus,
 *   'luld-update': LuldUpdate,
 *   'depth-status': string,
 *   'feed-health': FeedHealth,
 *   'liquidity-update': LiquidityUpdate,
 *   'recording-status': RecordingStatus,
 *   'replay-status': ReplayStatus,
 *   'market-state': MarketState,
 *   'settings-changed': DisplaySettings,
 * }} EventPayloads
 */

// ---- command results and arguments ----------------------------------------------

/**
 * "get_state": the core's state, for a page that starts while a session may
 * already be running.
 * @typedef {object} State
 * @property {string | null} symbol
 * @property {boolean} connected
 * @property {number} depth
 * @property {number} ibkr_rows
 * @property {CompanyInfo | null} company_info
 * @property {boolean} stats_visible
 * @property {boolean} always_on_top
 */

/**
 * "get_settings": the saved settings (the key from the credential store).
 * @typedef {object} Settings
 * @property {string} remote
 * @property {string} api_key
 * @property {string} protocol
 * @property {string} quic_url
 * @property {string} tunnel_quic_url
 * @property {string} tunnel_ibkr_host
 * @property {string} ibkr_host
 * @property {number} ibkr_port  0 for the default
 * @property {number} zoom  page zoom in percent, 50..200; 100 when never saved
 * @property {boolean} liquidity_columns  false when never saved
 * @property {LiquidityWindow} liquidity_window  "60s" when never saved
 * @property {PriceGrouping} price_grouping  "exact" when never saved
 */

/**
 * "save_settings" arguments.
 * @typedef {object} SaveSettingsArgs
 * @property {string} remote
 * @property {string} apiKey
 * @property {string} protocol
 * @property {string} quicUrl
 * @property {string} tunnelQuicUrl
 * @property {string} tunnelIbkrHost
 * @property {string} ibkrHost
 * @property {number} ibkrPort
 */

/**
 * Every command the page invokes, by name: its arguments and its result. A
 * failed command rejects with its error text (a string).
 * @typedef {{
 *   connect: { args: { symbol: string, depth: number }, result: null },
 *   disconnect: { args: undefined, result: null },
 *   set_depth: { args: { depth: number }, result: null },
 *   set_stats_visible: { args: { visible: boolean }, result: null },
 *   set_always_on_top: { args: { enabled: boolean }, result: null },
 *   set_luld_enabled: { args: { enabled: boolean }, result: null },
 *   set_zoom: { args: { percent: number }, result: null },
 *   set_liquidity_columns: { args: { visible: boolean }, result: null },
 *   set_liquidity_window: { args: { window: LiquidityWindow }, result: null },
 *   set_price_grouping: { args: { grouping: PriceGrouping }, result: null },
 *   list_recordings: { args: undefined, result: RecordingFile[] },
 *   list_alert_rules: { args: undefined, result: { rules: object[] } },
 *   save_alert_rule: { args: { rule: object }, result: { rules: object[] } },
 *   delete_alert_rule: { args: { id: string }, result: { rules: object[] } },
 *   open_recording: { args: { file: string }, result: null },
 *   replay_play: { args: undefined, result: null },
 *   replay_pause: { args: undefined, result: null },
 *   replay_step: { args: undefined, result: null },
 *   replay_speed: { args: { percent: number }, result: null },
 *   replay_seek: { args: { position_ms: number }, result: null },
 *   start_recording: { args: undefined, result: null },
 *   stop_recording: { args: undefined, result: null },
 *   get_state: { args: undefined, result: State },
 *   get_settings: { args: undefined, result: Settings },
 *   save_settings: { args: SaveSettingsArgs, result: null },
 *   close_window: { args: undefined, result: null },
 *   get_version: { args: undefined, result: string },
 * }} Commands
 */

// ---- the bridge -------------------------------------------------------------------

/**
 * The object the shell injects as window.ladderscope before the page's scripts.
 * @typedef {object} Bridge
 * @property {(cmd: string, args?: unknown) => Promise<unknown>} invoke
 * @property {(event: string, handler: (e: { event: string, payload: unknown }) => void) => Promise<() => void>} listen
 */

// Looked up at each use rather than when this module loads, so that the pure
// modules that import it also load where there is no window (node's tests).
function bridge() {
  return /** @type {{ ladderscope: Bridge }} */ (/** @type {unknown} */ (window)).ladderscope;
}

/**
 * Runs a command of the core.
 * @template {keyof Commands} C
 * @param {C} cmd
 * @param {Commands[C]['args']} [args]
 * @returns {Promise<Commands[C]['result']>}
 */
export function invoke(cmd, args) {
  return /** @type {Promise<Commands[C]['result']>} */ (bridge().invoke(cmd, args));
}

/**
 * A command whose failure the page does not surface: the rejection is only
 * logged, so that it does not show up as an unhandled promise rejection.
 * @template {keyof Commands} C
 * @param {C} cmd
 * @param {Commands[C]['args']} [args]
 */
export function invokeQuietly(cmd, args) {
  invoke(cmd, args).catch((err) => console.error(cmd + ' failed:', err));
}

/** @type {Map<string, ((payload: unknown) => void)[]>} */
const handlers = new Map();

/**
 * Calls `handler` with the payload of every `event`, after the handlers
 * subscribed before it. A handler that throws (a malformed payload, say) is
 * logged and stops neither the other handlers of that event nor later events.
 * A missing payload arrives as an empty object.
 * @template {keyof EventPayloads} E
 * @param {E} event
 * @param {(payload: EventPayloads[E]) => void} handler
 */
export function on(event, handler) {
  let list = handlers.get(event);
  if (!list) {
    const subscribed = /** @type {((payload: unknown) => void)[]} */ ([]);
    list = subscribed;
    handlers.set(event, subscribed);
    bridge().listen(event, (e) => {
      const payload = e ? e.payload : undefined;
      const value = payload === null || payload === undefined ? {} : payload;
      for (const h of subscribed) {
        try {
          h(value);
        } catch (err) {
          console.error(event + ' handler failed:', err);
        }
      }
    });
  }
  list.push(/** @type {(payload: unknown) => void} */ (handler));
}
