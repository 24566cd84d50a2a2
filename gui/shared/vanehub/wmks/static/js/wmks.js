// The engine of the viewer page: one secure WebSocket to the console endpoint, whose
// binary messages are whole screen pictures (PNG or JPEG) drawn 1:1 into the canvas
// "mainCanvas", and whose text messages from here are JSON input records:
//   {"type":"hello","keyboardLayoutId":...}                on open
//   {"type":"key","down":bool,"code":...,"key":...,"keyCode":n}
//   {"type":"mouse","x":n,"y":n,"buttons":n}  {"type":"wheel","x":n,"y":n,"dy":n}
// The state goes to the page title ("wmks:connecting", "wmks:connected",
// "wmks:failed", "wmks:closed"), which the application watches. Nothing is logged: the
// socket address holds the ticket.
var WMKS = (function () {
    "use strict";

    // An IPv6 literal needs brackets in an address; a host given with them keeps them.
    function socketAddress(host, ticket) {
        var name = host.indexOf(":") >= 0 && host.charAt(0) !== "[" ? "[" + host + "]" : host;
        return "wss://" + name + ":443/ticket/" + ticket;
    }

    function setState(state) {
        document.title = "wmks:" + state;
    }

    function createWMKS(containerId, options) {
        var container = document.getElementById(containerId);
        var canvas = document.createElement("canvas");
        canvas.id = "mainCanvas";
        canvas.tabIndex = 0;
        canvas.width = 640;
        canvas.height = 480;
        container.appendChild(canvas);
        var context = canvas.getContext("2d");
        context.fillStyle = "black";
        context.fillRect(0, 0, canvas.width, canvas.height);

        var widget = { canvas: canvas, options: options || {}, socket: null, address: "", frames: 0 };
        var opened = false;
        // Pictures decode asynchronously: drawn in arrival order.
        var drawing = Promise.resolve();

        function send(record) {
            if (widget.socket && widget.socket.readyState === WebSocket.OPEN)
                widget.socket.send(JSON.stringify(record));
        }

        function draw(buffer) {
            drawing = drawing.then(function () {
                return createImageBitmap(new Blob([buffer]));
            }).then(function (picture) {
                if (canvas.width !== picture.width || canvas.height !== picture.height) {
                    canvas.width = picture.width;
                    canvas.height = picture.height;
                }
                context.drawImage(picture, 0, 0);
                picture.close();
                widget.frames += 1;
            }).catch(function () {
                // A picture that does not decode is skipped; the next one repaints.
            });
        }

        function keyRecord(event, down) {
            event.preventDefault();
            send({ type: "key", down: down, code: event.code, key: event.key, keyCode: event.keyCode });
        }

        function position(event) {
            var box = canvas.getBoundingClientRect();
            return { x: Math.round(event.clientX - box.left), y: Math.round(event.clientY - box.top) };
        }

        function mouseRecord(event) {
            var at = position(event);
            send({ type: "mouse", x: at.x, y: at.y, buttons: event.buttons });
        }

        // The whole page is the console: keys count wherever the page's focus sits.
        document.addEventListener("keydown", function (e) { keyRecord(e, true); });
        document.addEventListener("keyup", function (e) { keyRecord(e, false); });
        canvas.addEventListener("mousemove", mouseRecord);
        canvas.addEventListener("mousedown", function (e) { canvas.focus(); mouseRecord(e); });
        canvas.addEventListener("mouseup", mouseRecord);
        canvas.addEventListener("contextmenu", function (e) { e.preventDefault(); });
        canvas.addEventListener("wheel", function (e) {
            e.preventDefault();
            var at = position(e);
            send({ type: "wheel", x: at.x, y: at.y, dy: Math.sign(e.deltaY) });
        });

        widget.connect = function (address) {
            widget.address = address;
            setState("connecting");
            var socket;
            try {
                socket = new WebSocket(address);
            } catch (e) {
                setState("failed");
                return;
            }
            socket.binaryType = "arraybuffer";
            widget.socket = socket;
            socket.onopen = function () {
                opened = true;
                setState("connected");
                send({ type: "hello", keyboardLayoutId: String(widget.options.keyboardLayoutId || "") });
            };
            socket.onmessage = function (event) {
                if (event.data instanceof ArrayBuffer)
                    draw(event.data);
            };
            socket.onclose = function () {
                setState(opened ? "closed" : "failed");
            };
        };

        widget.disconnect = function () {
            if (widget.socket)
                widget.socket.close();
        };

        return widget;
    }

    return { createWMKS: createWMKS, socketAddress: socketAddress };
})();
